// The proven ranges and the record beside a part.
#include "control/PieceRecord.h"

#include "downloader/Text.h"
#include "platform/services/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <stdexcept>

namespace dl::pieces {

namespace {

// parseRecord refuses a text whose first line differs from this, so records in another layout need
// another line here.
constexpr std::string_view kFirstLine = "Downloader pieces 1";
// readRecord holds both the size fstat reports and the text read so far against this, since the
// file may still grow while it is read.
constexpr std::size_t kMostRecordBytes = 1 << 20;

// The whole text must be one number: an empty text, a trailing character, a negative value or one
// too large for 64 bits gives nullopt.
std::optional<std::int64_t> number(std::string_view s)
{
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < 0)
        return std::nullopt;
    return v;
}

// Ranges are half-open, in order and at least one byte apart: {0,5},{6,9} passes, while
// {0,5},{5,9} fails because add would have merged them. The binary searches in add and runFrom
// rely on this order. `last` starts at -1 so that a first range may begin at 0.
bool validRanges(const std::vector<Range>& rs, std::int64_t length)
{
    std::int64_t last = -1;
    for (const Range& r : rs) {
        if (r.begin < 0 || r.begin >= r.end || r.end > length || r.begin <= last)
            return false;
        last = r.end;
    }
    return true;
}

// write may take only part of the text, so the rest is offered again. A return of 0 counts as a
// failure, or the loop could spin.
bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

// No file length is known here, so only the order and the separation are checked; parseRecord
// checks against the length.
Proven::Proven(std::vector<Range> ranges) : ranges_(std::move(ranges))
{
    if (!validRanges(ranges_, std::numeric_limits<std::int64_t>::max()))
        throw std::invalid_argument("proven ranges out of order");
}

// Touching ranges merge as well as overlapping ones: {0,5},{10,20} with {5,10} added becomes the
// single range {0,20}.
void Proven::add(Range r)
{
    if (r.begin >= r.end)
        return;
    // The first range that ends at or after r's start: it and those after it
    // that begin at or before r's end merge with it.
    auto first = std::lower_bound(ranges_.begin(), ranges_.end(), r.begin,
                                  [](const Range& x, std::int64_t at) { return x.end < at; });
    auto last = first;
    while (last != ranges_.end() && last->begin <= r.end) {
        r.begin = std::min(r.begin, last->begin);
        r.end = std::max(r.end, last->end);
        ++last;
    }
    // erase returns the place where the merged range belongs, even when nothing was erased, so the
    // order holds without a sort.
    first = ranges_.erase(first, last);
    ranges_.insert(first, r);
}

void Proven::remove(Range r)
{
    if (r.begin >= r.end)
        return;
    std::vector<Range> kept;
    // One more at most: only a range that reaches past both ends of `r` is split, as {0,10} less
    // {3,5} leaves {0,3},{5,10}.
    kept.reserve(ranges_.size() + 1);
    for (const Range& x : ranges_) {
        if (x.end <= r.begin || x.begin >= r.end) {
            kept.push_back(x);
            continue;
        }
        if (x.begin < r.begin)
            kept.push_back({x.begin, r.begin});
        if (x.end > r.end)
            kept.push_back({r.end, x.end});
    }
    ranges_ = std::move(kept);
}

std::int64_t Proven::total() const
{
    std::int64_t n = 0;
    for (const Range& r : ranges_)
        n += r.size();
    return n;
}

// The bytes proven from the file's start without a gap; 0 when the first byte is not proven.
std::int64_t Proven::prefix() const { return !ranges_.empty() && ranges_.front().begin == 0 ? ranges_.front().end : 0; }

// The complement of the ranges within [0, length): {2,4},{6,8} with length 10 gives
// {0,2},{4,6},{8,10}. No ranges at all give the whole file as one gap.
std::vector<Range> Proven::gaps(std::int64_t length) const
{
    std::vector<Range> out;
    std::int64_t at = 0;
    for (const Range& r : ranges_) {
        if (r.begin >= length)
            break;
        if (r.begin > at)
            out.push_back({at, r.begin});
        at = std::max(at, r.end);
    }
    if (at < length)
        out.push_back({at, length});
    return out;
}

// How many bytes from `at` share one state, cut at `end`. With {4,8} and end 10: from 2 it is 2
// unproven, from 4 it is 4 proven, from 8 it is 2 unproven. For `at` below `end` the result is at
// least 1, which keeps writeProven's loop moving.
std::int64_t Proven::runFrom(std::int64_t at, std::int64_t end, bool& proven) const
{
    const auto it =
        std::upper_bound(ranges_.begin(), ranges_.end(), at, [](std::int64_t a, const Range& x) { return a < x.end; });
    if (it != ranges_.end() && it->begin <= at) {
        proven = true;
        return std::min(end, it->end) - at;
    }
    proven = false;
    return (it == ranges_.end() ? end : std::min(end, it->begin)) - at;
}

// One field a line, then one "begin end" line for each range. The last line ends in a newline too,
// because parseRecord takes a missing one for a cut.
std::string recordText(const Record& r, std::string_view identity)
{
    std::string text(kFirstLine);
    text += "\n" + std::string(identity) + "\n" + std::to_string(r.version.length) + "\n" +
            toUtf8(r.version.validator) + "\n";
    for (const Range& p : r.proven)
        text += std::to_string(p.begin) + " " + std::to_string(p.end) + "\n";
    return text;
}

std::optional<Record> parseRecord(std::string_view text, std::string& identity)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        if (nl == std::string_view::npos)
            return std::nullopt; // cut short: not a whole record
        lines.push_back(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
    // Four lines are enough: a record may hold no proven range yet.
    if (lines.size() < 4 || lines[0] != kFirstLine || lines[1].empty() || lines[3].empty())
        return std::nullopt;
    Record r;
    const auto length = number(lines[2]);
    if (!length)
        return std::nullopt;
    r.version = {*length, fromUtf8(lines[3])};
    for (std::size_t i = 4; i < lines.size(); ++i) {
        const auto space = lines[i].find(' ');
        if (space == std::string_view::npos)
            return std::nullopt;
        // The second number runs to the end of the line, so a third field or a doubled space
        // refuses the record.
        const auto begin = number(lines[i].substr(0, space)), end = number(lines[i].substr(space + 1));
        if (!begin || !end)
            return std::nullopt;
        r.proven.push_back({*begin, *end});
    }
    if (!validRanges(r.proven, r.version.length))
        return std::nullopt;
    // Set only on success; a refused text leaves the caller's value alone.
    identity = lines[1];
    return r;
}

// Device and inode number, so the identity belongs to the file and not to its path: a rename
// within the file system keeps it.
std::optional<std::string> fileIdentity(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// "dir/a.part" gives "dir/.a.part.pieces". The name is cut at 200 bytes to leave room for what is
// added; parts that share those bytes share a path, and the identity in the record tells them
// apart.
std::string recordPath(std::u16string_view part)
{
    const std::string p = files::nativePath(part);
    const auto slash = p.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    return folder + "." + name.substr(0, 200) + ".pieces";
}

// `part` decides where the record lies, `written` whose identity it carries. The text goes to a
// sibling first and is renamed over the old record, so a reader finds the old one or the new one,
// not a half.
bool writeRecord(std::u16string_view part, const std::string& written, const Record& r)
{
    const auto id = fileIdentity(written);
    if (!id)
        return false;
    const std::string path = recordPath(part);
    // What another user left at that name is theirs: not put aside for ours.
    if (struct stat there{}; ::lstat(path.c_str(), &there) == 0 &&
                             (!S_ISREG(there.st_mode) || !files::trustedOwner(there.st_uid, ::geteuid())))
        return false;
    const std::string temp = files::hiddenSibling(path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // The data is synced before the rename, so that the name does not come to point at contents
    // that never reached the disk.
    const bool whole = writeAll(fd, recordText(r, *id)) && ::fdatasync(fd) == 0;
    // close comes first in the test so that the descriptor is released whatever else failed. On a
    // failure the earlier record stays in place.
    if (::close(fd) != 0 || !whole || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

RecordFound readRecord(std::u16string_view part)
{
    RecordFound found;
    const std::string path = recordPath(part);
    // With O_NOFOLLOW a symbolic link at the record's name is not opened.
    const files::RegularFile f = files::openRegular(path, O_RDONLY | O_NOFOLLOW);
    if (f.fd < 0)
        return found;
    struct stat st {};
    // Checked on the open descriptor, so the answers concern the very file that is read below.
    if (::fstat(f.fd, &st) != 0 || !files::trustedOwner(st.st_uid, ::geteuid()) ||
        static_cast<std::size_t>(st.st_size) > kMostRecordBytes) {
        ::close(f.fd);
        return found;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || text.size() > kMostRecordBytes)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(f.fd);
    // Set even when the text does not parse, so a caller can tell a damaged record from none.
    found.present = true;
    std::string named;
    found.record = parseRecord(text, named);
    const auto id = fileIdentity(files::nativePath(part));
    // False also when the part itself is gone; the parsed record is still returned beside it.
    found.ofThisPart = found.record && id && named == *id;
    return found;
}

void removeRecord(std::u16string_view part)
{
    const std::string path = recordPath(part);
    struct stat st {};
    // lstat looks at the name itself, so a link there is left alone, as is a file whose owner
    // fails the check writeRecord makes too.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && files::trustedOwner(st.st_uid, ::geteuid()))
        ::unlink(path.c_str());
}

} // namespace dl::pieces
