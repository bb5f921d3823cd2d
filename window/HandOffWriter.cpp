// The launcher's half of the hand-off file.
#include "window/HandOffWriter.h"

#include "window/HandOff.h"

#include "downloader/ContentDisposition.h"
#include "downloader/Text.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace dl::window {

namespace {

// The bytes a file name holds on the usual file systems (NAME_MAX).
constexpr std::size_t kNameMax = 255;

// Control codes here are 0x00 to 0x1f and 0x7f. The parameter is unsigned so that UTF-8 bytes from
// 0x80 up pass; as a negative signed char they would compare below 0x20 and be refused.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool hasControl(std::string_view s)
{
    for (const char c : s)
        if (isControl(static_cast<unsigned char>(c)))
            return true;
    return false;
}

// Changes ASCII letters only, whatever the locale, which is enough to compare a scheme.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// What follows "scheme://" up to the path, query or fragment.
std::string_view authority(std::string_view url)
{
    const std::size_t start = url.find("://") + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    return url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

std::runtime_error failure(const std::string& what, const std::filesystem::path& path, int err)
{
    return std::runtime_error(what + " " + path.string() + ": " + std::strerror(err));
}

} // namespace

std::string addressProblem(std::string_view url)
{
    const std::size_t colon = url.find("://");
    const std::string scheme = lower(url.substr(0, colon == std::string_view::npos ? 0 : colon));
    if (colon == std::string_view::npos || (scheme != "http" && scheme != "https"))
        return "not an http or https address (Fetchpane downloads only those)";
    if (hasControl(url))
        return "the address holds a control character (a line break, a tab...)";
    std::string_view host = authority(url);
    // Drops a user name and password ahead of the host. The last '@' counts, so "a@b@host" leaves
    // "host".
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos)
        host.remove_prefix(at + 1);
    if (host.empty() || host.front() == ':')
        return "the address names no server";
    return {};
}

std::string fileNameProblem(std::string_view file)
{
    if (file.empty())
        return "the file name is empty";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict" // GCC bug 105329: a false overlap at -O3
#endif
    // These two name the folder itself and its parent, so no file can be created under them.
    if (file == "." || file == "..")
        return "\"" + std::string(file) + "\" is no file name";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    // The backslash is refused along with the slash, although Linux allows it in a name.
    if (file.find_first_of("/\\") != std::string_view::npos)
        return "a folder part in the file name (the download goes into the download folder: name the file alone)";
    if (hasControl(file))
        return "the file name holds a control character";
    // The window could not create it: refused here, where the user can give another.
    if (file.size() > kNameMax)
        return "the file name is " + std::to_string(file.size()) + " bytes long; a file name holds at most " +
               std::to_string(kNameMax) + " (give a shorter FILE)";
    return {};
}

std::string defaultFileName(std::string_view url)
{
    // An address without a scheme is read from its first character.
    std::string_view rest = url.substr(url.find("://") == std::string_view::npos ? 0 : url.find("://") + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    // No slash means the address is a host alone; without this check the host would become the
    // file name.
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return "index.html";
    rest.remove_prefix(slash);
    // The text starts with '/' here, so rfind finds one and the + 1 cannot wrap.
    const std::string_view segment = rest.substr(rest.rfind('/') + 1);
    if (segment.empty())
        return "index.html";
    const std::string decoded = percentDecoded(segment);
    if (fileNameProblem(decoded).empty())
        return decoded;
    // Decoding can turn a plain segment into a bad name: "a%2Fb" becomes "a/b", which is refused,
    // so the raw "a%2Fb" is kept. A raw segment that fails too, such as one over 255 bytes, gives
    // "index.html".
    return fileNameProblem(segment).empty() ? std::string(segment) : std::string("index.html");
}

std::string extraProblem(std::string_view value)
{
    return hasControl(value) ? "it holds a control character (a line break, a tab...)" : "";
}

std::string handOffBytes(std::string_view url, std::string_view file, std::string_view user,
                         const HandOffExtras& extras)
{
    // Values are written as they come, without escaping, so a line break in one would start a new
    // line. Callers check them first with addressProblem, fileNameProblem and extraProblem. URL,
    // FLE and USR are written even when their value is empty, unlike the extension lines.
    std::string out = "Written by fetchpane-open\r\n";
    out.append("URL:").append(url).append("\r\n");
    out.append("FLE:").append(file).append("\r\n");
    out.append("USR:").append(user).append("\r\n");
    // After the classic lines, which a classic window reads as it always did.
    const auto line = [&out](const char16_t* key, std::string_view value) {
        if (!value.empty())
            out.append(toUtf8(key)).append(":").append(value).append("\r\n");
    };
    line(kCookiesKey, extras.cookies);
    line(kReferrerKey, extras.referrer);
    line(kUserAgentKey, extras.userAgent);
    line(kChecksumKey, extras.checksum);
    // This line depends on the flag alone; when the name was given, it is absent.
    if (extras.nameFromAddress)
        line(kNameSourceKey, toUtf8(kNameFromAddress));
    return out;
}

// Tries the password database, then USER, then falls back to the numeric user id, so the result is
// not empty. A name with a control character is passed over, because handOffBytes would write it
// into a line of its own.
std::string currentUserName()
{
    // The strings in pw point into this buffer, so the name is copied into the returned string
    // before it goes. An entry too large for it makes getpwuid_r fail, and USER is tried next.
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    // A return of 0 does not mean an entry was found: for an unknown user id, found stays null.
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        !hasControl(found->pw_name))
        return found->pw_name;
    if (const char* user = std::getenv("USER"); user && *user && !hasControl(user))
        return user;
    return std::to_string(::getuid());
}

HandOffWritten writeHandOffFile(const std::filesystem::path& folder, std::string_view bytes,
                                std::chrono::milliseconds patience)
{
    // The steps below name their files relative to this descriptor, so they stay in the same
    // folder even if its path is renamed or replaced meanwhile.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        throw failure("cannot open the folder", folder, errno);
    // Closes the folder on every way out, the throws included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closeDir{dir};

    std::random_device random;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict" // GCC bug 105329: a false overlap at -O3
#endif
    // The temporary file lies in the target folder because a rename cannot cross file systems.
    // Process id and random number keep launchers apart: process 4321 drawing 57 ends its name in
    // ".new.4321.57".
    const std::string temporary = "." + std::string(kHandOffName) + ".new." + std::to_string(::getpid()) + "." +
                                  std::to_string(random() % 1000000);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    // Only the user reads the hand-off: it names what they download.
    const int fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // O_EXCL makes a name that already exists an error, so another file is not overwritten; the
    // call throws instead of drawing a new number.
    if (fd < 0)
        throw failure("cannot write in", folder, errno);
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The cause is saved first, since close and unlinkat may overwrite errno. A write of 0
            // bytes sets no errno, so EIO is reported for it.
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlinkat(dir, temporary.c_str(), 0);
            throw failure("cannot write", folder / temporary, err);
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so the file gets its final name only
    // after this succeeds.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlinkat(dir, temporary.c_str(), 0);
        throw failure("cannot write", folder / temporary, err);
    }

    HandOffWritten written{folder / kHandOffName};
    // The steady clock does not jump when the system time is set. Even with a patience of zero,
    // one attempt without replacing comes first.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // Checking for an existing file and renaming are one step in the kernel, so a hand-off
        // that appears just before is not overwritten; the call fails with EEXIST.
        int r = ::renameat2(dir, temporary.c_str(), dir, kHandOffName, RENAME_NOREPLACE);
        if (r != 0 && (errno == EINVAL || errno == ENOSYS)) { // a file system without it
            // A hard link also fails with EEXIST when the name is taken, so it keeps the same
            // rule. It leaves the file under two names, and the temporary one is then removed.
            r = ::linkat(dir, temporary.c_str(), dir, kHandOffName, 0);
            if (r == 0)
                ::unlinkat(dir, temporary.c_str(), 0);
        }
        if (r == 0)
            return written;
        // errno comes from whichever call failed last, renameat2 or linkat. Only a taken name is
        // worth waiting for; other errors end the loop.
        if (errno != EEXIST)
            break;
        // With the 10 seconds handOver passes and pauses of 50 ms, this is reached after about 200
        // tries.
        if (std::chrono::steady_clock::now() >= deadline) {
            // Nobody took it: its window never started. Ours replaces it.
            if (::renameat(dir, temporary.c_str(), dir, kHandOffName) == 0) {
                written.replacedWaiting = true;
                return written;
            }
            break;
        }
        // The window that takes it is starting; it moves the file within a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Both breaks leave errno from the failed call; it must be read before unlinkat can change it.
    const int err = errno;
    ::unlinkat(dir, temporary.c_str(), 0);
    throw failure("cannot write", written.path, err);
}

} // namespace dl::window
