// dlcli: downloads one address into a file with a DownLoad control, from a
// script or a terminal, with the option conventions of curl and wget.
#include "control/Identifiers.h"
#include "platform/runtime/Component.h"
#include "platform/runtime/PropertyBag.h"
#include "platform/runtime/Registry.h"
#include "platform/runtime/Text.h"
#include "platform/services/ConsoleServices.h"
#include "tools/dlcli/CommandLine.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>

using namespace dl;
using namespace dl::com;
using namespace dl::cli;

namespace {

volatile std::sig_atomic_t g_interrupted = 0; // the signal that asked to stop
// The control has opened its file: it closes it itself at the cancel, which
// its read no longer waits for, so nothing may end the process before then.
volatile std::sig_atomic_t g_fileOpen = 0;
// Filled before the handlers are installed; the handlers only read them.
char g_fileName[4096];
char g_withFile[4200], g_unchanged[4200];
const char kWithoutFile[] = "dlcli: interrupted\n";
bool g_existed = false;
struct stat g_before{};

// Names the file only when this run created or changed it.
const char* interruptedWording(const char* path, bool existed, const struct stat& before, const char* withFile,
                               const char* unchanged)
{
    struct stat st{};
    if (::stat(path, &st) != 0)
        return kWithoutFile;
    if (existed && st.st_ino == before.st_ino && st.st_size == before.st_size &&
        st.st_mtim.tv_sec == before.st_mtim.tv_sec && st.st_mtim.tv_nsec == before.st_mtim.tv_nsec)
        return unchanged;
    return withFile;
}

void say(const char* msg) { [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, msg, std::strlen(msg)); }

// As a process without a handler would end, so a shell sees the signal
// (130 for Ctrl-C) and a loop of downloads stops at the first.
[[noreturn]] void endBySignal(int sig)
{
    struct sigaction sa{};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    _exit(128 + sig);
}

// Before the control opens its file it may sit in a header wait, which a
// cancel does not shorten: there one second later, or at a second signal,
// the process ends itself, with nothing written to lose.
void endBeforeTheFile()
{
    if (g_fileOpen)
        return;
    say(interruptedWording(g_fileName, g_existed, g_before, g_withFile, g_unchanged));
    endBySignal(g_interrupted);
}

// Ctrl-C, SIGTERM and SIGHUP ask the control to cancel, at its next pump.
void onInterrupt(int sig)
{
    if (g_interrupted) {
        endBeforeTheFile();
        return;
    }
    g_interrupted = sig;
    ::alarm(1);
}

void onAlarm(int) { endBeforeTheFile(); }

void handle(int sig, void (*fn)(int))
{
    struct sigaction old{};
    // One the parent ignores (nohup, a background job) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        return;
    struct sigaction sa{};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a signal ends the pump's wait at once
    ::sigaction(sig, &sa, nullptr);
}

class Host final : public ControlSite, public EventSink {
public:
    Host(ConsoleServices& s, bool quiet) : services_(s), quiet_(quiet), tty_(::isatty(STDERR_FILENO)) {}

    PlatformServices* services() override { return &services_; }

    void onEvent(DispId id, std::span<Variant> args) override
    {
        using namespace ids::event;
        auto text = [&] { return args.empty() ? std::string() : printable(args[0].toText()); };
        switch (id) {
        case kDLComplete: completed = true; break;
        case kDLError: lastError = text(); break;
        case kDLECode: lastCode = args.empty() ? 0 : args[0].toLong().value_or(0); break;
        case kRecievedBytes: received(args.empty() ? 0 : args[0].toLong().value_or(0)); break;
        case kPercent: progress(); break;
        case kStatusChange:
        case kConnectionState: status(args); break;
        default: break;
        }
    }

    void setTotal(std::int64_t total) { total_ = total; }
    // Shown in place of the path the control writes to.
    void setShownTarget(std::string shown) { shownTarget_ = std::move(shown); }
    void finishLine()
    {
        if (lineShown_)
            std::fputc('\n', stderr);
        lineShown_ = false;
    }
    std::int64_t bytes() const { return bytes_; }
    // False when no chunk came: a resume of a file that was whole already.
    bool receivedAny() const { return started_; }
    // The file the control opened, which the extension of the address or an
    // answer to the overwrite question may have renamed; empty until then.
    const std::u16string& target() const { return target_; }

    // What an interrupt leaves, for its message.
    const char* interruptMessage(const std::string& fallback)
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
            return interruptedWording(g_fileName, g_existed, g_before, withFile_.c_str(), unchanged_.c_str());
        return interruptedWording(path.c_str(), targetExisted_, targetBefore_, withFile_.c_str(), unchanged_.c_str());
    }

    bool completed = false;
    std::string lastError;
    std::int32_t lastCode = 0;

private:
    using Clock = std::chrono::steady_clock;

    void status(std::span<Variant> args)
    {
        if (args.empty())
            return;
        const auto* t = args[0].get<std::u16string>();
        const std::u16string other = t ? std::u16string() : args[0].toText();
        const std::u16string& text = t ? *t : other;
        // The per-chunk status repeats after every chunk, also after a cancel
        // or pause message between two: show each text once.
        if (text.empty() || text == lastStatus_)
            return;
        lastStatus_ = text;
        const bool opening = noteTarget(text);
        if (quiet_ || !shown_.insert(text).second)
            return;
        finishLine();
        if (opening && !shownTarget_.empty())
            std::fprintf(stderr, "Opening %s For DATA Input.\n", shownTarget_.c_str());
        else
            std::fprintf(stderr, "%s\n", printable(text).c_str());
    }
    bool noteTarget(const std::u16string& status)
    {
        static constexpr std::u16string_view kOpening = u"Opening ", kInput = u" For DATA Input.";
        if (status.size() <= kOpening.size() + kInput.size() || !status.starts_with(kOpening) ||
            !status.ends_with(kInput))
            return false;
        target_ = status.substr(kOpening.size(), status.size() - kOpening.size() - kInput.size());
        // The old file stays untouched until the first new byte: as it was is as it is now.
        targetExisted_ = ::stat(toNativeBytes(target_).value_or(toUtf8(target_)).c_str(), &targetBefore_) == 0;
        g_fileOpen = 1;
        return true;
    }
    void received(std::int64_t n)
    {
        if (!started_) {
            started_ = true;
            start_ = Clock::now();
            startBytes_ = n;
        }
        bytes_ = n;
    }
    // The line's own figures, all in one unit system (the control's rate
    // text counts in another); 100% only once every byte is in.
    std::int32_t percent() const
    {
        if (total_ <= 0)
            return 0;
        if (bytes_ >= total_)
            return 100;
        return static_cast<std::int32_t>(std::min<std::int64_t>(99, bytes_ * 100 / total_));
    }
    std::string speed(double seconds) const
    {
        return seconds > 0 ? humanBytes(static_cast<double>(bytes_ - startBytes_) / seconds) + "/s" : std::string();
    }
    std::string left(double seconds) const
    {
        const double done = static_cast<double>(bytes_ - startBytes_);
        if (total_ <= 0 || seconds <= 0 || done <= 0 || bytes_ >= total_)
            return {};
        return humanSeconds(static_cast<double>(total_ - bytes_) * seconds / done);
    }
    void progress()
    {
        if (quiet_)
            return;
        const std::int32_t pct = percent();
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const std::string of = total_ > 0 ? " of " + humanBytes(static_cast<double>(total_)) : std::string();
        if (tty_) {
            // Redrawn at most five times a second, and at the end; not before
            // the second chunk, whose status line comes after the first.
            if (pct < 100 && (bytes_ == startBytes_ || (lineShown_ && now - lastDraw_ < std::chrono::milliseconds(200))))
                return;
            if (pct == 100 && lastDrawn_ == std::pair{pct, bytes_})
                return; // the empty chunk after the end
            lastDraw_ = now;
            lastDrawn_ = {pct, bytes_};
            const std::string l = left(seconds);
            std::fprintf(stderr, "\r%3d%%  %s%s  %s%s\033[K", pct, humanBytes(static_cast<double>(bytes_)).c_str(),
                         of.c_str(), speed(seconds).c_str(), l.empty() ? "" : ("  " + l + " left").c_str());
            lineShown_ = true;
        } else {
            // A few plain lines for a log: every quarter.
            const std::int32_t quarter = pct / 25;
            if (total_ <= 0 || quarter == lastQuarter_)
                return;
            lastQuarter_ = quarter;
            std::fprintf(stderr, "%d%% %s%s %s\n", pct, humanBytes(static_cast<double>(bytes_)).c_str(), of.c_str(),
                         speed(seconds).c_str());
        }
    }

    ConsoleServices& services_;
    bool quiet_, tty_;
    bool lineShown_ = false, started_ = false;
    std::int32_t lastQuarter_ = 0;
    std::int64_t total_ = 0, bytes_ = 0, startBytes_ = 0;
    Clock::time_point start_{}, lastDraw_{};
    std::pair<std::int32_t, std::int64_t> lastDrawn_{-1, -1};
    std::u16string lastStatus_, target_;
    bool targetExisted_ = false;
    struct stat targetBefore_{};
    std::string withFile_, unchanged_, shownTarget_;
    std::set<std::u16string> shown_;
};

// "-o -": the control writes into a pipe whose other end a thread copies to
// standard output. The control then never sees what standard output is, so
// it neither cuts nor replaces a file the shell opened (">>" stays an append).
class StdoutRelay {
public:
    bool start()
    {
        if (::pipe2(fds_, O_CLOEXEC) != 0)
            return false;
        thread_ = std::thread([this] { copy(); });
        return true;
    }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fds_[1]); }
    // After the control closed its end: the rest goes out; false when
    // standard output took not all of it.
    bool finish()
    {
        if (fds_[1] >= 0)
            ::close(fds_[1]);
        fds_[1] = -1;
        if (thread_.joinable())
            thread_.join();
        return !failed_;
    }
    ~StdoutRelay() { finish(); }

private:
    void copy()
    {
        char buf[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fds_[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(STDOUT_FILENO, buf + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    // Nobody reads on: the control's next write fails instead of waiting for ever.
                    failed_ = true;
                    ::close(fds_[0]);
                    return;
                }
                done += w;
            }
        }
        ::close(fds_[0]);
    }

    int fds_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> failed_{false};
};

// The registered library says which version it is and which HTTP library it
// uses; dlcli carries no transfer code of its own.
std::string libraryVersion()
{
    const auto path = serverLibrary(ids::kProgIdDownLoad);
    if (!path)
        return "Downloader.DownLoad is not registered";
    void* lib = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return "cannot load " + *path;
    using VersionFn = const char* (*)();
    auto version = reinterpret_cast<VersionFn>(dlsym(lib, "DownloaderVersion"));
    return version ? version() : *path + " gives no version";
}

int usageError(const std::string& what)
{
    std::fprintf(stderr, "dlcli: %s\nTry 'dlcli --help' for more information.\n", what.c_str());
    return exit_status::kUsage;
}

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN); // a closed pipe on stderr must not end the download

    const ParseResult parsed = parseCommandLine(argc, argv);
    if (!parsed.error.empty())
        return usageError(parsed.error);
    const Options& o = parsed.options;
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (o.version) {
        std::printf("dlcli %s (%s)\n", DL_VERSION, libraryVersion().c_str());
        return 0;
    }

    MemoryPropertyBag bag;
    if (o.bag) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(*o.bag, ec)) {
            std::fprintf(stderr, "dlcli: no property bag file %s\n", o.bag->c_str());
            return exit_status::kUsage;
        }
        try {
            bag = loadPropertyBagFile(*o.bag);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "dlcli: %s\n", e.what());
            return exit_status::kUsage;
        }
    }
    // The command line wins over the bag; an address without a file name is
    // named as wget names it.
    std::u16string url, file;
    if (o.url)
        url = fromUtf8(*o.url);
    else if (const Variant* v = bag.find(u"URL"))
        url = v->toText();
    else
        return usageError("no address given");
    if (o.file)
        file = fromNativeBytes(*o.file);
    else if (const Variant* v = bag.find(u"SaveLocation"))
        file = v->toText();
    else
        file = fromNativeBytes(fileNameFromUrl(toUtf8(url)));
    const std::string address = printable(withoutUserInfo(toUtf8(url)));
    std::string fileBytes = toNativeBytes(file).value_or(toUtf8(file));

    StdoutRelay relay;
    const bool toStdout = file == u"-";
    if (toStdout) {
        if (o.resume)
            return usageError("-c cannot continue standard output (-o -)");
        if (o.keepType)
            return usageError("--keep-type cannot rename standard output (-o -)");
        if (!relay.start()) {
            std::fprintf(stderr, "dlcli: standard output: %s\n", std::strerror(errno));
            return exit_status::kFile;
        }
        fileBytes = relay.path();
        file = fromUtf8(fileBytes);
    }

    Ptr<Dispatch> control;
    const CreateResult created = createInstance(ids::kProgIdDownLoad, ids::kIidDownLoad, control.put());
    if (!hr::succeeded(created.hr)) {
        std::fprintf(stderr, "dlcli: %s\n(register the library with: dlreg /path/to/libDownloader.so)\n", created.error.c_str());
        return exit_status::kFailed;
    }
    ConsoleServices services(stdin, stderr);
    Host host(services, o.quiet);
    if (toStdout)
        host.setShownTarget("standard output");
    auto site = control.query<Control>(kIidControl);
    auto persist = control.query<PersistPropertyBag>(kIidPersistPropertyBag);
    if (!site || !persist) {
        std::fprintf(stderr, "dlcli: the registered control does not offer the hosting interfaces\n");
        return exit_status::kFailed;
    }
    site->setClientSite(&host);
    site->advise(&host);
    if (o.bag)
        persist->load(bag);
    else
        persist->initNew();

    auto let = [&](DispId id, Variant v) { control->invoke(id, InvokeKind::Let, {&v, 1}, nullptr); };
    auto get = [&](DispId id) {
        Variant v;
        return hr::succeeded(control->invoke(id, InvokeKind::Get, {}, &v)) ? v : Variant();
    };
    auto call = [&](DispId id) { control->invoke(id, InvokeKind::Method, {}, nullptr); };
    auto detach = [&] {
        site->unadvise(&host);
        site->setClientSite(nullptr);
        control = {};
    };
    let(ids::disp::kUrl, url);
    let(ids::disp::kSaveLocation, file);
    if (o.chunk)
        let(ids::disp::kChunk, *o.chunk);
    if (o.keepType)
        let(ids::disp::kKeepType, kTrue);
    if (toStdout)
        let(ids::disp::kKeepType, kFalse); // a bag's KeepType would rename the pipe
    if (o.promptOverwrite)
        let(ids::disp::kPromptOverwrite, kTrue);
    if (o.onlineCheck)
        let(ids::disp::kOnlineCheck, kTrue);

    std::snprintf(g_fileName, sizeof g_fileName, "%s", fileBytes.c_str());
    if (toStdout) {
        std::snprintf(g_withFile, sizeof g_withFile, "dlcli: interrupted; what arrived went to standard output\n");
        std::snprintf(g_unchanged, sizeof g_unchanged, "%s", g_withFile);
    } else {
        std::snprintf(g_withFile, sizeof g_withFile, "dlcli: interrupted; the part written stays in %s\n",
                      fileBytes.c_str());
        std::snprintf(g_unchanged, sizeof g_unchanged, "dlcli: interrupted; %s is as it was\n", fileBytes.c_str());
    }
    g_existed = ::stat(g_fileName, &g_before) == 0;
    handle(SIGINT, onInterrupt);
    handle(SIGTERM, onInterrupt);
    handle(SIGHUP, onInterrupt); // the terminal closed
    handle(SIGALRM, onAlarm);
    bool cancelSent = false;
    services.onPump = [&] {
        if (g_interrupted && !cancelSent) {
            cancelSent = true;
            call(ids::disp::kCancel);
        }
    };

    call(ids::disp::kGetFileInformation);
    host.setTotal(get(ids::disp::kFileSize).toLong().value_or(0));
    if (host.lastCode == 0 && !g_interrupted)
        call(o.resume ? ids::disp::kDLResume : ids::disp::kDownLoad);
    // Not yet members of every build of the control: missing reads as empty.
    std::string cause = printable(get(ids::disp::kErrorCause).toText());
    if (toStdout) // the control names the pipe it wrote to
        if (const auto at = cause.find(fileBytes); at != std::string::npos)
            cause.replace(at, fileBytes.size(), "standard output");
    const std::int32_t errorKind = get(ids::disp::kErrorKind).toLong().value_or(0);
    detach();
    ::alarm(0);
    host.finishLine();
    const bool relayed = !toStdout || relay.finish();

    if (host.completed && relayed) {
        if (!o.quiet) {
            const std::u16string& saved = host.target().empty() ? file : host.target();
            const std::string name = toNativeBytes(saved).value_or(toUtf8(saved));
            if (toStdout)
                std::fprintf(stderr, "wrote %lld bytes to standard output\n", static_cast<long long>(host.bytes()));
            else if (!host.receivedAny()) {
                std::error_code ec;
                const auto size = std::filesystem::file_size(name, ec);
                std::fprintf(stderr, "%s was already complete (%lld bytes)\n", name.c_str(),
                             static_cast<long long>(ec ? 0 : size));
            } else
                std::fprintf(stderr, "saved %s (%lld bytes)\n", name.c_str(), static_cast<long long>(host.bytes()));
        }
        if (g_interrupted)
            endBySignal(g_interrupted);
        return exit_status::kCompleted;
    }
    if (g_interrupted) {
        say(host.interruptMessage(fileBytes));
        endBySignal(g_interrupted);
    }
    if (services.refusedToAsk()) {
        std::fprintf(stderr, "dlcli: --prompt-overwrite needs a terminal on standard input to ask before "
                             "replacing %s\n", fileBytes.c_str());
        return exit_status::kUsage;
    }
    if (host.completed) {
        std::fprintf(stderr, "dlcli: standard output did not take all of the file\n");
        return exit_status::kFile;
    }
    if (host.lastCode == 0)
        host.lastError = "the download did not complete";
    std::fprintf(stderr, "dlcli: %s (error code %d)\n", host.lastError.empty() ? "download failed" : host.lastError.c_str(),
                 host.lastCode);
    if (!cause.empty())
        std::fprintf(stderr, "dlcli: %s: %s\n", address.c_str(), cause.c_str());
    return exitStatusForErrorKind(errorKind);
}
