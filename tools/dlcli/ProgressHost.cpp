/*
 * Turns the control's events into output on standard error and works out what a run did to its
 * files. A status text that announces the opening fixes the target and records how it and its part
 * looked before; later comparisons with those records tell whether either was touched. Byte events
 * only store counts, and the percent events that follow draw from them. Other text for standard
 * error must go through finishLine first, or it lands on the end of the progress line. A retry
 * clears the attempt's figures but keeps the target and its records.
 */
#include "tools/dlcli/ProgressHost.h"

#include "downloader/Text.h"
#include "platform/services/Files.h"
#include "tools/dlcli/CommandLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace dl::cli {

using namespace dl::com;

namespace {
const char kWithoutInterruptedFile[] = "dlcli: interrupted\n";
} // namespace

// When stat fails, `existed` is false and `st` must not be read as a file's state.
FileBefore fileBefore(const char* path)
{
    FileBefore f;
    f.existed = ::stat(path, &f.st) == 0;
    return f;
}

// Inode, size and modification time to the nanosecond must all match for `unchanged`: a file
// replaced by rename shows in its inode, one rewritten at the same length in its time. It returns
// one of the pointers it was given or the constant above, builds no text, and so can run in a
// signal handler.
const char* interruptedWording(const char* path, const FileBefore& was, const char* withFile, const char* unchanged)
{
    struct stat st {};
    if (::stat(path, &st) != 0)
        return kWithoutInterruptedFile;
    const struct stat& before = was.st;
    if (was.existed && st.st_ino == before.st_ino && st.st_size == before.st_size &&
        st.st_mtim.tv_sec == before.st_mtim.tv_sec && st.st_mtim.tv_nsec == before.st_mtim.tv_nsec)
        return unchanged;
    return withFile;
}

ProgressHost::ProgressHost(bool quiet, bool verbose, std::function<void()> fileOpened)
    : fileOpened_(std::move(fileOpened)), quiet_(quiet), verbose_(verbose), tty_(::isatty(STDERR_FILENO))
{}

// target_ and the two FileBefore records stay, so a retry on the same name is still compared with
// the state before the run. Emptying shown_ lets the status texts of the new attempt print again.
void ProgressHost::newAttempt()
{
    completed = false;
    lastError.clear();
    lastCode = 0;
    started_ = false;
    lastQuarter_ = 0;
    lastDrawn_ = {-1, -1};
    lastStatus_.clear();
    shown_.clear();
}

void ProgressHost::setLineShown(bool shown)
{
    lineShown_ = shown;
    if (lineMirror_)
        *lineMirror_ = shown;
}

void ProgressHost::onDLError(std::u16string_view description) { lastError = printable(description); }

void ProgressHost::onRecievedBytes(std::int32_t&, std::int64_t whole) { received(whole); }

// The text lives in a member string, so the pointer holds only until the next call; a caller that
// needs it longer copies it. Until the control has announced a target, `fallback` and `before`
// stand in for it.
const char* ProgressHost::interruptMessage(const std::string& fallback, const FileBefore& before)
{
    if (!shownTarget_.empty()) {
        withFile_ = "dlcli: interrupted; what arrived went to " + shownTarget_ + "\n";
        return withFile_.c_str();
    }
    const std::u16string& t = target_.empty() ? fromNativeBytes(fallback) : target_;
    const std::string path = toNativeBytes(t).value_or(toUtf8(t));
    withFile_ = "dlcli: interrupted; the part written stays in " + path + "\n";
    unchanged_ = "dlcli: interrupted; " + path + " is as it was\n";
    if (target_.empty())
        return interruptedWording(fallback.c_str(), before, withFile_.c_str(), unchanged_.c_str());
    // The target itself is untouched here, so the message has to name the part instead.
    if (partChanged()) {
        // With a checksum the part goes beside a name that holds nothing yet.
        struct stat st {};
        inPart_ = ::stat(path.c_str(), &st) != 0
                      ? "dlcli: interrupted; the part written stays in " + files::partPath(path) + "\n"
                      : "dlcli: interrupted; " + path + " is as it was, the part written stays in " +
                            files::partPath(path) + "\n";
        return inPart_.c_str();
    }
    return interruptedWording(path.c_str(), targetBefore_, withFile_.c_str(), unchanged_.c_str());
}

void ProgressHost::finishLine()
{
    if (lineShown_)
        std::fputc('\n', stderr);
    setLineShown(false);
}

void ProgressHost::status(std::u16string_view text)
{
    // The per-chunk status repeats after every chunk, also after a cancel
    // or pause message between two: show each text once.
    if (text.empty() || sameText(text, lastStatus_))
        return;
    lastStatus_ = text;
    // Runs before the quiet and verbose test, because the target is needed for the final report
    // even when nothing is printed.
    const bool opening = noteTarget(lastStatus_);
    if (quiet_ || !verbose_ || !shown_.insert(lastStatus_).second)
        return;
    finishLine();
    if (opening && !shownTarget_.empty())
        std::fprintf(stderr, "Opening %s For DATA Input.\n", shownTarget_.c_str());
    else
        std::fprintf(stderr, "%s\n", printable(text).c_str());
}

// Compares pointers, not text: interruptedWording hands back the very pointer it was given. A file
// that is missing yields its third message, which equals neither, and so counts as not changed.
bool ProgressHost::targetChanged() const
{
    static const char kChanged[] = "changed", kSame[] = "same";
    const std::string path = toNativeBytes(target_).value_or(toUtf8(target_));
    return !target_.empty() && interruptedWording(path.c_str(), targetBefore_, kChanged, kSame) == kChanged;
}

bool ProgressHost::partChanged() const
{
    static const char kChanged[] = "changed", kSame[] = "same";
    // A changed target means the bytes went there, so the two answers are never both true.
    if (target_.empty() || targetChanged())
        return false;
    const std::string part = files::partPath(toNativeBytes(target_).value_or(toUtf8(target_)));
    struct stat st {};
    return ::stat(part.c_str(), &st) == 0 && interruptedWording(part.c_str(), partBefore_, kChanged, kSame) == kChanged;
}

bool ProgressHost::noteTarget(const std::u16string& status)
{
    static constexpr std::u16string_view kOpening = u"Opening ", kInput = u" For DATA Input.";
    // The length test comes first, so prefix and suffix cannot overlap and the name between them
    // is never empty. "Opening a.bin For DATA Input." has 29 characters; less 8 and 16, that
    // leaves the 5 of "a.bin".
    if (status.size() <= kOpening.size() + kInput.size() || !status.starts_with(kOpening) || !status.ends_with(kInput))
        return false;
    std::u16string target = status.substr(kOpening.size(), status.size() - kOpening.size() - kInput.size());
    // The old file stays untouched until the first new byte: as it was is as
    // it is now. A retry opens it again: what it holds then is this run's own.
    if (target != target_) {
        const std::string path = toNativeBytes(target).value_or(toUtf8(target));
        targetBefore_ = fileBefore(path.c_str());
        partBefore_ = fileBefore(files::partPath(path).c_str());
    }
    target_ = std::move(target);
    // Called last, when the target and its records are already in place for whatever the callback
    // enables.
    if (fileOpened_)
        fileOpened_();
    return true;
}

// The first count is the baseline for speed and time left, so bytes present before it do not
// inflate the rate. With 1000 first and 6000 five seconds later, the speed is 1000 bytes a second.
void ProgressHost::received(std::int64_t n)
{
    if (!started_) {
        started_ = true;
        start_ = Clock::now();
        startBytes_ = n;
    }
    bytes_ = n;
}

// An unknown or zero total gives 0, and 100 needs the full count: 999 of 1000 bytes is 99.
std::int32_t ProgressHost::percent() const
{
    if (total_ <= 0)
        return 0;
    if (bytes_ >= total_)
        return 100;
    return static_cast<std::int32_t>(std::min<std::int64_t>(99, bytes_ * 100 / total_));
}

std::string ProgressHost::speed(double seconds) const
{
    return seconds > 0 ? humanBytes(static_cast<double>(bytes_ - startBytes_) / seconds) + "/s" : std::string();
}

// Empty when no estimate is possible, which also keeps `done` from dividing by zero. From 1000 to
// 3000 bytes in 4 s, with 9000 in total, 6000 remain: 6000 * 4 / 2000 = 12 s.
std::string ProgressHost::left(double seconds) const
{
    const double done = static_cast<double>(bytes_ - startBytes_);
    if (total_ <= 0 || seconds <= 0 || done <= 0 || bytes_ >= total_)
        return {};
    return humanSeconds(static_cast<double>(total_ - bytes_) * seconds / done);
}

void ProgressHost::progress()
{
    if (quiet_)
        return;
    const std::int32_t pct = percent();
    // Built only for a line that is printed: this runs after every chunk.
    const auto of = [&] { return total_ > 0 ? " of " + humanBytes(static_cast<double>(total_)) : std::string(); };
    const auto seconds = [&](Clock::time_point now) { return std::chrono::duration<double>(now - start_).count(); };
    if (tty_) {
        const auto now = Clock::now();
        // Redrawn at most five times a second, and at the end; not before
        // the second chunk, whose status line comes after the first.
        if (pct < 100 && (bytes_ == startBytes_ || (lineShown_ && now - lastDraw_ < std::chrono::milliseconds(200))))
            return;
        if (pct == 100 && lastDrawn_ == std::pair{pct, bytes_})
            return; // the empty chunk after the end
        lastDraw_ = now;
        lastDrawn_ = {pct, bytes_};
        const std::string l = left(seconds(now));
        char pctText[8];
        std::snprintf(pctText, sizeof pctText, "%3d%%", pct);
        // No total, no share of it: the bytes and the speed alone.
        const std::string line = total_ < 0
                                     ? humanBytes(static_cast<double>(bytes_)) + "  " + speed(seconds(now))
                                     : std::string(pctText) + "  " + humanBytes(static_cast<double>(bytes_)) + of() +
                                           "  " + speed(seconds(now)) + (l.empty() ? "" : "  " + l + " left");
        // Read at every redraw, so a resized window is followed at once.
        winsize ws{};
        const int columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
        // The carriage return goes back to the line's start and the escape clears to its end, so a
        // shorter line leaves no tail of a longer one. No newline follows, hence setLineShown.
        std::fprintf(stderr, "\r%s\033[K", fitToWidth(line, columns).c_str());
        setLineShown(true);
    } else {
        // A few plain lines for a log: every quarter.
        const std::int32_t quarter = pct / 25;
        // Below 25% the quarter is 0, as lastQuarter_ starts, so nothing prints. A jump from 10%
        // to 60% prints one line, for 60%.
        if (total_ <= 0 || quarter == lastQuarter_)
            return;
        lastQuarter_ = quarter;
        std::fprintf(stderr, "%d%% %s%s %s\n", pct, humanBytes(static_cast<double>(bytes_)).c_str(), of().c_str(),
                     speed(seconds(Clock::now())).c_str());
    }
}

} // namespace dl::cli
