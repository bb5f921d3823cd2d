// Reading and writing of the hand-off and settings files.
#include "window/HandOff.h"

#include "platform/runtime/FileReplace.h"
#include "downloader/Text.h"
#include "platform/services/Files.h"
#include "window/ProgramFolders.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>

namespace dl::window {

namespace {

// A launcher writes a few short lines; more than this is no hand-off file and
// is not read into memory.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// 0x80 to 0x9F of Windows-1252; its five unassigned bytes keep their C1 code.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The value of a key line, when the line's key is `key`.
std::optional<std::u16string> valueFor(std::u16string_view line, std::u16string_view key)
{
    if (line.size() < 3 || line.substr(0, 3) != key || line.size() == 3)
        return std::nullopt; // exactly the key: no value, nothing changes
    return std::u16string(line.substr(4));
}

std::string cannotRead(int err) { return "it cannot be read: " + std::generic_category().message(err); }

} // namespace

std::u16string decodeAnsi(std::string_view bytes)
{
    // Bytes that are no UTF-8 come back as lone surrogates: then the whole
    // file is Windows-1252.
    std::u16string out = fromNativeBytes(bytes);
    if (toUtf8Strict(out))
        return out;
    out.clear();
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        out.push_back(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b));
    }
    return out;
}

std::vector<std::u16string> splitLines(std::u16string_view text)
{
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

FileLines readLines(const std::filesystem::path& path, bool ownersTrusted)
{
    FileLines r;
    const auto refuse = [&](std::string why) {
        r.outcome = FileLines::Outcome::Refused;
        r.refusal = std::move(why);
        return r;
    };
    const uid_t self = ::getuid();
    const files::RegularFile f = files::openRegular(path.string(), O_RDONLY | O_NOFOLLOW);
    if (f.missing() || (f.fd < 0 && f.error == ENOTDIR))
        return r;
    if (f.fd < 0) {
        struct stat found {};
        found.st_mode = f.found;
        found.st_uid = self;
        const auto why = f.found ? refusalOf(found, self, Expected::File) : std::nullopt;
        return refuse(why ? *why : cannotRead(f.error));
    }
    struct stat st {};
    if (ownersTrusted && ::fstat(f.fd, &st) == 0)
        if (auto why = refusalOf(st, self, Expected::File)) {
            ::close(f.fd);
            return refuse(*why);
        }
    std::string bytes;
    char buf[16384];
    int err = 0;
    while (bytes.size() < kMaxFileBytes) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        if (n <= 0)
            break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(f.fd);
    if (err != 0)
        return refuse(cannotRead(err));
    if (bytes.size() > kMaxFileBytes)
        bytes.resize(kMaxFileBytes);
    r.outcome = FileLines::Outcome::Read;
    r.lines = splitLines(decodeAnsi(bytes));
    return r;
}

HandOff parseHandOff(const std::vector<std::u16string>& lines)
{
    HandOff h;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::u16string& line = lines[i];
        if (auto v = valueFor(line, u"URL"))
            h.CurURL = std::move(*v);
        if (auto v = valueFor(line, u"FLE")) {
            const auto cut = v->find_last_of(u"\\/");
            h.CurFile = cut == std::u16string::npos ? std::move(*v) : v->substr(cut + 1);
        }
        if (auto v = valueFor(line, u"USR"))
            h.CurUSER = u"Current User: " + *v;
        if (auto v = valueFor(line, kCookiesKey))
            h.cookies = std::move(*v);
        if (auto v = valueFor(line, kReferrerKey))
            h.referrer = std::move(*v);
        if (auto v = valueFor(line, kUserAgentKey))
            h.userAgent = std::move(*v);
        if (auto v = valueFor(line, kChecksumKey))
            h.checksum = std::move(*v);
        if (auto v = valueFor(line, kNameSourceKey))
            h.nameFromAddress = *v == kNameFromAddress;
    }
    return h;
}

namespace {

// Moves the hand-off file to a name of this process's own, in one step: of two
// windows started on one folder only one gets it, and a file a launcher
// writes afterwards is a new one that no window has read. Returns the new
// name; nullopt when the file was not there to take; the path itself when it
// cannot be moved (it is then read and deleted where it is).
std::optional<std::filesystem::path> takeFile(const std::filesystem::path& path)
{
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict" // GCC bug 105329: a false overlap at -O3
#endif
    const std::string base = "." + path.filename().string() + "." + std::to_string(::getpid()) + ".";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    for (unsigned n = 0; n < 1000; ++n) {
        const std::filesystem::path taken = path.parent_path() / (base + std::to_string(n));
        int r = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, taken.c_str(), RENAME_NOREPLACE);
        if (r != 0 && (errno == EINVAL || errno == ENOSYS)) // a file system without it
            r = ::rename(path.c_str(), taken.c_str());
        if (r == 0)
            return taken;
        if (errno == EEXIST)
            continue; // left by an earlier process of this number
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        return path;
    }
    return path;
}

std::u16string handOffRefusal(const std::filesystem::path& path, const std::string& why)
{
    return fromNativeBytes("Fetchpane cannot use the hand-off file " + path.string() + ": " + why + ".");
}

// Puts a refused file back under its own name, unless a new one is there.
void putBack(const std::filesystem::path& taken, const std::filesystem::path& path)
{
    if (taken == path)
        return;
    if (::renameat2(AT_FDCWD, taken.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if ((errno == EINVAL || errno == ENOSYS) && ::access(path.c_str(), F_OK) != 0) // a file system without it
        ::rename(taken.c_str(), path.c_str());
}

} // namespace

HandOffRead ReadHandOff(const std::filesystem::path& path)
{
    HandOffRead r;
    // Judged where it lies, before it is taken: another user's file in a
    // shared folder can be neither moved nor deleted, and a folder stays.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            r.refusal = handOffRefusal(path, cannotRead(errno));
        return r;
    }
    if (auto why = refusalOf(st, ::getuid(), Expected::File)) {
        r.refusal = handOffRefusal(path, *why);
        return r;
    }
    const auto taken = takeFile(path);
    if (!taken)
        return r;
    // Judged again as it is read: what was taken may not be what was judged.
    const FileLines read = readLines(*taken, true);
    if (read.outcome == FileLines::Outcome::Absent)
        return r;
    if (read.outcome == FileLines::Outcome::Refused) {
        putBack(*taken, path);
        r.refusal = handOffRefusal(path, read.refusal);
        return r;
    }
    HandOff h = parseHandOff(read.lines);
    if (h.CurURL && h.CurURL->find(u'\0') != std::u16string::npos) {
        putBack(*taken, path);
        r.refusal = handOffRefusal(path, "its URL line holds a NUL byte, so the address would be cut short there");
        return r;
    }
    ::unlink(taken->c_str());
    r.handOff = std::move(h);
    return r;
}

double leadingNumber(std::u16string_view text)
{
    std::string s;
    for (const char16_t c : text) {
        if (c == u' ' || c == u'\t')
            continue;
        const bool digit = c >= u'0' && c <= u'9';
        const bool sign = c == u'+' || c == u'-';
        const bool point = c == u'.';
        const bool exponent = c == u'e' || c == u'E' || c == u'd' || c == u'D';
        if (!digit && !sign && !point && !exponent)
            break;
        if (sign && !s.empty() && s.back() != 'e')
            break;
        if (point && (s.find('.') != std::string::npos || s.find('e') != std::string::npos))
            break;
        if (exponent && (s.find('e') != std::string::npos || s.find_first_of("0123456789") == std::string::npos))
            break;
        s.push_back(exponent ? 'e' : static_cast<char>(c));
    }
    // from_chars, unlike strtod, never reads the locale's decimal separator.
    std::string_view n = s;
    if (!n.empty() && n.front() == '+')
        n.remove_prefix(1);
    double d = 0;
    const auto r = std::from_chars(n.data(), n.data() + n.size(), d);
    if (r.ec == std::errc::result_out_of_range)
        return std::nan(""); // too large for any state: refused
    return r.ec == std::errc() ? d : 0.0;
}

int parseSettings(const std::vector<std::u16string>& lines, int checkState)
{
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto v = valueFor(lines[i], u"CLS");
        if (!v)
            continue;
        const double rounded = std::nearbyint(leadingNumber(*v)); // halves to even
        if (rounded >= 0 && rounded <= 2)
            checkState = static_cast<int>(rounded);
    }
    return checkState;
}

std::optional<int> parseConnections(const std::vector<std::u16string>& lines)
{
    std::optional<int> found;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto v = valueFor(lines[i], u"CNX");
        if (!v)
            continue;
        const double n = leadingNumber(*v);
        found = n >= 1 && n <= 16 && n == std::floor(n) ? std::optional<int>(static_cast<int>(n)) : std::nullopt;
    }
    return found;
}

SettingsRead ReadSettings(const std::filesystem::path& path, int checkState)
{
    const FileLines read = readLines(path);
    switch (read.outcome) {
    case FileLines::Outcome::Absent: return {0, std::nullopt, std::nullopt};
    case FileLines::Outcome::Refused:
        return {
            checkState,
            fromNativeBytes("Fetchpane does not read the settings file " + path.string() + ": " + read.refusal + "."),
            std::nullopt};
    case FileLines::Outcome::Read: break;
    }
    return {parseSettings(read.lines, checkState), std::nullopt, parseConnections(read.lines)};
}

std::string settingsBytes(int digit, std::optional<int> connections)
{
    std::string bytes = std::string("\"\r\nCLS:") + (digit == 1 ? '1' : '0') + "\r\n\"\r\n";
    if (connections)
        bytes += "CNX:" + std::to_string(*connections) + "\r\n";
    return bytes;
}

bool WriteSettings(const std::filesystem::path& path, int digit, std::optional<int> connections)
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    try {
        // Replaced in one step: a failed write leaves the earlier settings.
        // Not flushed: completion must not wait for the download's writeback.
        com::replaceFile(path, settingsBytes(digit, connections), 0666 & ~mask, "the settings file", com::Flush::None);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace dl::window
