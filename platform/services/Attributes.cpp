// Extended attributes on POSIX, with their fallback beside the file.
#include "platform/services/Attributes.h"

#include "platform/services/Files.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace dl::files {

namespace {

std::atomic<bool> g_refuseUserAttributes{false};

bool refused(const char* name)
{
    return g_refuseUserAttributes.load() && std::string_view(name).substr(0, 5) == "user.";
}

// ENOTSUP, not ENODATA or EACCES: only a file system without the attribute
// kind sends the value beside the file.
bool unsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

std::string besidePath(const std::string& path, const char* name)
{
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string_view n = name;
    const auto dot = n.find_last_of('.');
    return folder + "." + file.substr(0, 200) + "." +
           std::string(dot == std::string_view::npos ? n : n.substr(dot + 1));
}

// The first line of the file beside: the device and inode of the file it belongs to.
std::optional<std::string> identity(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

bool writeBeside(const std::string& path, const char* name, std::string_view value)
{
    const auto id = identity(path);
    if (!id)
        return false;
    const std::string beside = besidePath(path, name);
    // What another user left at that name is theirs: not put aside for ours.
    if (struct stat there{};
        ::lstat(beside.c_str(), &there) == 0 && (!S_ISREG(there.st_mode) || !trustedOwner(there.st_uid, ::geteuid())))
        return false;
    // Written whole under a name of its own, then put in place: a reader never
    // sees half of it.
    const std::string temp = hiddenSibling(beside);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const bool whole = files::writeAll(fd, *id + "\n" + std::string(value));
    const bool written = ::close(fd) == 0 && whole;
    if (!written || ::rename(temp.c_str(), beside.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// The file beside `path`, when it is one this user (or root) made: anyone
// may have made that name in a shared folder. A FIFO there would hold the
// download up, and what is no regular file is no file of ours; another
// user's would choose the If-Range of the user's resume.
int openBeside(const std::string& beside)
{
    const int fd = openRegular(beside, O_RDONLY | O_NOFOLLOW).fd;
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !trustedOwner(st.st_uid, ::geteuid()))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Removes the file beside only when it is one of ours: a file of the user's
// that happens to have its name stays, and so does another user's.
void dropBeside(const std::string& path, const char* name)
{
    const std::string beside = besidePath(path, name);
    const int fd = openBeside(beside);
    if (fd < 0)
        return;
    char head[48];
    ssize_t n;
    while ((n = ::read(fd, head, sizeof head)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    const std::string_view text(head, n > 0 ? static_cast<std::size_t>(n) : 0);
    const auto colon = text.find(':');
    const auto newline = text.find('\n');
    const auto digits = [](std::string_view d) {
        return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (colon != std::string_view::npos && newline != std::string_view::npos && colon < newline &&
        digits(text.substr(0, colon)) && digits(text.substr(colon + 1, newline - colon - 1)))
        ::unlink(beside.c_str());
}

std::optional<std::string> readBeside(const std::string& path, const char* name)
{
    const int fd = openBeside(besidePath(path, name));
    if (fd < 0)
        return std::nullopt; // absent, or nothing of ours a validator could be kept in
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || text.size() > 64 * 1024)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto newline = text.find('\n');
    const auto id = identity(path);
    if (newline == std::string::npos || !id || text.compare(0, newline, *id) != 0)
        return std::nullopt; // left from another file of that name
    return text.substr(newline + 1);
}

} // namespace

void refuseUserAttributes(bool refuse) { g_refuseUserAttributes = refuse; }

bool setAttribute(std::u16string_view path, const char* name, std::string_view value, Fallback fallback)
{
    const std::string p = nativePath(path);
    if (!refused(name) && ::setxattr(p.c_str(), name, value.data(), value.size(), 0) == 0) {
        if (fallback == Fallback::BesideFile)
            dropBeside(p, name);
        return true;
    }
    if (fallback == Fallback::BesideFile && (refused(name) || unsupported(errno)))
        return writeBeside(p, name, value);
    return false;
}

std::optional<std::string> getAttribute(std::u16string_view path, const char* name, Fallback fallback)
{
    const std::string p = nativePath(path);
    const auto besideOrNothing = [&]() -> std::optional<std::string> {
        if (fallback == Fallback::BesideFile)
            return readBeside(p, name);
        return std::nullopt;
    };
    if (refused(name))
        return besideOrNothing();
    const ssize_t n = ::getxattr(p.c_str(), name, nullptr, 0);
    if (n < 0)
        return besideOrNothing();
    std::string v(static_cast<std::size_t>(n), '\0');
    const ssize_t m = ::getxattr(p.c_str(), name, v.data(), v.size());
    if (m < 0)
        return besideOrNothing();
    v.resize(static_cast<std::size_t>(m));
    return v;
}

void removeAttribute(std::u16string_view path, const char* name, Fallback fallback)
{
    const std::string p = nativePath(path);
    if (!refused(name))
        ::removexattr(p.c_str(), name);
    if (fallback == Fallback::BesideFile)
        dropBeside(p, name);
}

void removeBesideFile(std::u16string_view path, const char* name) { dropBeside(nativePath(path), name); }

} // namespace dl::files
