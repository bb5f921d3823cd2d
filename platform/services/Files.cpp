// File operations on POSIX.
#include "platform/services/Files.h"

#include "downloader/Text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

namespace dl::files {

namespace {

// "Permission denied: /srv/x.bin": the reason first, as a cause line reads.
[[noreturn]] void fail(const std::string& path, int err)
{
    throw FileError(std::string(std::strerror(err)) + ": " + path);
}

const char* typeName(::mode_t type)
{
    switch (type & S_IFMT) {
    case S_IFIFO: return "a FIFO";
    case S_IFDIR: return "a folder";
    case S_IFLNK: return "a symbolic link";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    default: return "of an unknown kind";
    }
}

std::pair<std::string, std::string> splitPath(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {std::string(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

[[noreturn]] void refuseLink(const std::string& path, ::uid_t owner)
{
    throw FileError("A link of another user (uid " + std::to_string(owner) + ") is not followed: " + path);
}

std::string folderOf(const std::string& path)
{
    const std::string folder = splitPath(path).first;
    return folder.empty() ? std::string(".") : folder;
}

// The links of /proc/PID/fd name open descriptors (a pipe, a file the shell
// opened), not names in a folder: only the kernel can follow them.
bool onProc(const std::string& link)
{
    struct statfs fs {};
    return ::statfs(folderOf(link).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Where the links at a path lead, each one checked on its own: a link of the
// user's own may lead to another user's.
struct Resolved {
    std::string path; // the end of the chain: no link there, or nothing yet
    bool descriptor = false; // ends at a link of /proc, which the kernel follows
    std::optional<::uid_t> untrusted; // the owner of another user's link at `path`, not followed
};

Resolved resolveLinks(const std::string& path)
{
    Resolved r;
    r.path = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(r.path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return r;
        if (!trustedOwner(st.st_uid, ::geteuid())) {
            r.untrusted = st.st_uid;
            return r;
        }
        if (onProc(r.path)) {
            r.descriptor = true;
            return r;
        }
        char to[PATH_MAX];
        const ssize_t n = ::readlink(r.path.c_str(), to, sizeof to);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof to)
            continue; // gone or changed since the look: look again
        const std::string next(to, static_cast<std::size_t>(n));
        r.path = next.starts_with('/') ? next : splitPath(r.path).first + next;
    }
    fail(path, ELOOP);
}

Resolved followedLinks(const std::string& path)
{
    Resolved r = resolveLinks(path);
    if (r.untrusted)
        refuseLink(r.path, *r.untrusted);
    return r;
}

// A folder that a user other than this one (and root) can write: a group- or
// world-writable one, sticky or not, or one that another user owns.
bool othersMayWrite(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return true; // cannot tell
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || !trustedOwner(st.st_uid, ::geteuid());
}

// Another user's regular file in a folder others can write is not continued
// nor written: whoever put it there chose its first bytes and keeps the file,
// to read, change or run what the download adds. The kernel's
// protected_regular does not cover an open without O_CREAT.
std::optional<std::string> plantedProblem(const struct stat& st, const std::string& path)
{
    if (!S_ISREG(st.st_mode) || trustedOwner(st.st_uid, ::geteuid()) || !othersMayWrite(folderOf(path)))
        return std::nullopt;
    return "A file of another user (uid " + std::to_string(st.st_uid) + ") is not written: " + path;
}

void refusePlanted(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        if (auto why = plantedProblem(st, path))
            throw FileError(*why);
}

enum class Kinds { RegularOnly, AnyKind };

struct Opened {
    int fd = -1;
    std::string path; // where the links led
};

// Opens the file a download writes by a name that others may have planted
// first: the link of another user is not followed, another user's FIFO not
// written nor their regular file in a shared folder, and nothing waits on a
// FIFO unless it is the user's own. Devices and pipes stay writable where
// `kinds` allows them (/dev/null, /proc/self/fd/N). Nothing is cut here: the
// caller cuts what it may once the file is known.
Opened openWritten(const std::string& path, int flags, Kinds kinds)
{
    for (int attempt = 0;; ++attempt) {
        const Resolved r = followedLinks(path);
        if (!r.descriptor)
            refusePlanted(r.path);
        // The end of the chain, opened by its own name: a link put there
        // after the look is not followed.
        const int how = flags | O_CLOEXEC | O_NOCTTY | (r.descriptor ? 0 : O_NOFOLLOW);
        int fd = ::open(r.path.c_str(), how | O_NONBLOCK, 0666);
        if (fd < 0 && errno == ELOOP && !r.descriptor && attempt < 3)
            continue; // a link appeared after the look: look again
        struct stat st {};
        if (fd < 0 && errno == ENXIO && kinds == Kinds::AnyKind && ::stat(r.path.c_str(), &st) == 0 &&
            S_ISFIFO(st.st_mode)) {
            if (!trustedOwner(st.st_uid, ::geteuid()))
                throw FileError("A FIFO of another user (uid " + std::to_string(st.st_uid) +
                                ") is not written: " + path);
            fd = ::open(r.path.c_str(), how, 0666); // the user's own pipe: its reader may come later
        }
        if (fd < 0)
            fail(path, errno);
        const auto refuse = [&](const std::string& why) {
            ::close(fd);
            throw FileError(why);
        };
        if (::fstat(fd, &st) != 0)
            refuse(std::string(std::strerror(errno)) + ": " + path);
        if (kinds == Kinds::RegularOnly && !S_ISREG(st.st_mode))
            refuse(std::string("Not a regular file (") + typeName(st.st_mode) + "): " + path);
        if (S_ISFIFO(st.st_mode) && !trustedOwner(st.st_uid, ::geteuid()))
            refuse("A FIFO of another user (uid " + std::to_string(st.st_uid) + ") is not written: " + path);
        // Planted between the look and the open.
        if (!r.descriptor)
            if (auto why = plantedProblem(st, r.path))
                refuse(*why);
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl == -1 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
            refuse(std::string(std::strerror(errno)) + ": " + path);
        return {fd, r.path};
    }
}

// GCC 12 at -O3 warns that the concatenation's copies may overlap,
// which they cannot (GCC bug 105329); the warning is silenced here alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// Room for the prefix and suffix within the usual 255-byte name limit.
std::string hiddenPrefix(const std::string& name) { return "." + name.substr(0, 200) + ".part-"; }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool allDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The whole file, as an open file description's lock: it conflicts with every
// other description, whichever process or PID namespace holds it, and goes
// with the last descriptor of its own.
bool lockWhole(int fd, int& err)
{
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &l) == 0)
        return true;
    err = errno;
    return false;
}

// A file system that keeps no such locks (some network and FUSE ones).
bool locksUnsupported(int err) { return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS; }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the hidden siblings of `path` that a process killed outright left
// behind: ours only, and only those no process holds. Its writer holds the
// lock of every part while it lives, so a part of a process in another PID
// namespace (a container sharing the folder) is safe whatever its PID says
// here; a PID alive here keeps a part too, as for a writer of an older build.
void removeStaleSiblings(const std::string& path)
{
    const auto [folder, name] = splitPath(path);
    const std::string prefix = hiddenPrefix(name);
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d)
        return;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (!n.starts_with(prefix))
            continue;
        const std::string_view rest = n.substr(prefix.size());
        const auto dash = rest.find('-');
        if (dash == std::string_view::npos || !allDigits(rest.substr(0, dash)) || !allDigits(rest.substr(dash + 1)) ||
            dash > 9)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
        if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue; // its process may still be writing it
        const std::string stale = folder + std::string(n);
        const RegularFile f = openRegular(stale, O_WRONLY | O_NOFOLLOW);
        if (f.fd < 0)
            continue;
        struct stat opened {
        }, named{};
        int err = 0;
        // Test and take in one step; the name is removed while the lock is
        // held, so its writer, which takes the lock before it writes, learns of it.
        const bool free = ::fstat(f.fd, &opened) == 0 && opened.st_uid == ::geteuid() &&
                          (lockWhole(f.fd, err) || locksUnsupported(err));
        if (free && ::lstat(stale.c_str(), &named) == 0 && sameFile(opened, named))
            ::unlink(stale.c_str());
        ::close(f.fd);
    }
    ::closedir(d);
}

void openHidden(const std::string& path, std::string& tempPath, int& fd)
{
    removeStaleSiblings(path);
    // O_EXCL with the usual mode: the new file gets the permissions a deleted
    // and recreated one would.
    for (int attempt = 0; fd < 0; ++attempt) {
        tempPath = hiddenSibling(path);
        fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 100))
            fail(path, errno);
        if (fd < 0)
            continue;
        // Held while the part is written, so no clean-up takes it for stale.
        // A clean-up that locked it first and removed it leaves the name to
        // another file or to none: then a new name is tried.
        int err = 0;
        struct stat opened {
        }, named{};
        const bool held = lockWhole(fd, err) || locksUnsupported(err);
        if (held && ::fstat(fd, &opened) == 0 && ::lstat(tempPath.c_str(), &named) == 0 && sameFile(opened, named))
            break;
        if (!held && ::fstat(fd, &opened) == 0 && ::lstat(tempPath.c_str(), &named) == 0 && sameFile(opened, named))
            ::unlink(tempPath.c_str()); // our new file, which something else holds
        ::close(fd);
        fd = -1;
        if (attempt == 100)
            throw FileError("Cannot hold a hidden part beside the file: " + path);
    }
}

} // namespace

bool trustedOwner(::uid_t owner, ::uid_t self) { return owner == self || owner == 0; }

RegularFile openRegular(const std::string& path, int flags, ::mode_t mode)
{
    RegularFile r;
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    struct stat st {};
    if (fd < 0) {
        r.error = errno;
        // What stands there, where the errno (ELOOP, ENXIO, EISDIR) does not say it plainly.
        const int found = (flags & O_NOFOLLOW) ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
        if (r.error != ENOENT && found == 0 && !S_ISREG(st.st_mode))
            r.found = st.st_mode & S_IFMT;
        errno = r.error;
        return r;
    }
    if (::fstat(fd, &st) != 0) {
        r.error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        r.found = st.st_mode & S_IFMT;
    } else if (const int fl = ::fcntl(fd, F_GETFL); fl == -1 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        r.error = errno;
    } else {
        r.fd = fd;
        return r;
    }
    ::close(fd);
    errno = r.error;
    return r;
}

std::string hiddenSibling(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    const auto [folder, name] = splitPath(path);
    return folder + hiddenPrefix(name) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::string openProblem(const RegularFile& f, const std::string& path)
{
    if (f.found)
        return std::string("Not a regular file (") + typeName(f.found) + "): " + path;
    return std::string(std::strerror(f.error)) + ": " + path;
}

std::string nativePath(std::u16string_view path)
{
    if (path.empty())
        throw FileError("No file path is set");
    if (path.find(u'\0') != std::u16string_view::npos)
        throw FileError("The file path holds a NUL character");
    auto p = toNativeBytes(path);
    if (!p)
        throw FileError("The file path is not valid text");
    return *p;
}

bool visibleFileExists(std::u16string_view path)
{
    const std::string p = nativePath(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const auto slash = p.find_last_of('/');
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    return !name.empty() && name[0] != '.';
}

void removeFile(std::u16string_view path)
{
    const std::string p = nativePath(path);
    if (::unlink(p.c_str()) != 0)
        fail(p, errno);
}

std::int64_t fileLength(std::u16string_view path)
{
    const std::string p = nativePath(path);
    // The length of a part to resume: through another user's link it would be
    // the length of a file of the user's, sent to the server in the range.
    // Another user's part is not continued, so its length is not asked for.
    const Resolved r = followedLinks(p);
    struct stat st {};
    if (::stat(r.path.c_str(), &st) != 0)
        fail(p, errno);
    if (!r.descriptor)
        if (auto why = plantedProblem(st, r.path))
            throw FileError(*why);
    return st.st_size;
}

bool regularFileExists(std::u16string_view path)
{
    const std::string p = nativePath(path);
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string partPath(const std::string& path) { return path + ".part"; }

std::u16string partPath(std::u16string_view path) { return std::u16string(path) + u".part"; }

void moveOver(std::u16string_view from, std::u16string_view to)
{
    const std::string f = nativePath(from), t = nativePath(to);
    if (::rename(f.c_str(), t.c_str()) != 0)
        fail(t, errno);
}

bool removeOwnFile(std::u16string_view path)
{
    const std::string p = nativePath(path);
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && ::unlink(p.c_str()) == 0;
}

bool writeAll(int fd, std::string_view bytes) noexcept
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

OutputFile::OutputFile(OutputFile&& o) noexcept
    : fd_(o.fd_),
      path_(std::move(o.path_)),
      buffer_(std::move(o.buffer_)),
      pending_(o.pending_),
      tempPath_(std::move(o.tempPath_)),
      target_(std::move(o.target_)),
      claimWhenWhole_(o.claimWhenWhole_),
      partPath_(std::move(o.partPath_)),
      keptPart_(std::move(o.keptPart_)),
      wroteAny_(o.wroteAny_)
{
    o.fd_ = -1;
    o.pending_ = Pending::None;
}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept
{
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        dropUnclaimed();
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        buffer_ = std::move(o.buffer_);
        pending_ = o.pending_;
        tempPath_ = std::move(o.tempPath_);
        target_ = std::move(o.target_);
        claimWhenWhole_ = o.claimWhenWhole_;
        partPath_ = std::move(o.partPath_);
        keptPart_ = std::move(o.keptPart_);
        wroteAny_ = o.wroteAny_;
        o.fd_ = -1;
        o.pending_ = Pending::None;
    }
    return *this;
}

OutputFile::~OutputFile()
{
    if (fd_ >= 0) {
        try {
            flush();
        } catch (const FileError&) {
        }
        ::close(fd_);
    }
    dropUnclaimed();
}

void OutputFile::dropUnclaimed() noexcept
{
    if (pending_ == Pending::Replace)
        ::unlink(tempPath_.c_str());
    pending_ = Pending::None;
}

OutputFile OutputFile::create(std::u16string_view path)
{
    OutputFile f;
    f.path_ = nativePath(path);
    // Cut only once it is known to be a file that may be written: O_TRUNC
    // would cut another user's before the look at it.
    f.fd_ = openWritten(f.path_, O_WRONLY | O_CREAT, Kinds::AnyKind).fd;
    struct stat st {};
    if (::fstat(f.fd_, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(f.fd_, 0) != 0) {
        const int err = errno;
        ::close(f.fd_);
        f.fd_ = -1;
        fail(f.path_, err);
    }
    f.buffer_.reserve(kBufferBytes);
    return f;
}

OutputFile OutputFile::openAt(std::u16string_view path, std::int64_t offset)
{
    OutputFile f;
    f.path_ = nativePath(path);
    f.fd_ = openWritten(f.path_, O_WRONLY, Kinds::RegularOnly).fd; // a part to append to
    if (::lseek(f.fd_, offset, SEEK_SET) < 0)
        fail(f.path_, errno);
    f.buffer_.reserve(kBufferBytes);
    return f;
}

OutputFile OutputFile::rewrite(std::u16string_view path)
{
    OutputFile f;
    f.path_ = nativePath(path);
    // Nothing at the path, or only a link of the user's to nothing yet: the
    // new file is made where the link leads.
    const Resolved r = followedLinks(f.path_);
    struct stat st {};
    if (!r.descriptor && ::lstat(r.path.c_str(), &st) != 0 && errno == ENOENT) {
        f.target_ = r.path;
        openHidden(f.target_, f.tempPath_, f.fd_);
        f.pending_ = Pending::Replace;
        f.buffer_.reserve(kBufferBytes);
        return f;
    }
    const Opened opened = openWritten(f.path_, O_WRONLY | O_CREAT, Kinds::AnyKind);
    f.fd_ = opened.fd;
    // A device or a pipe (/dev/null, /dev/stdout) has no length to cut.
    f.pending_ = ::fstat(f.fd_, &st) == 0 && !S_ISREG(st.st_mode) ? Pending::None : Pending::Cut;
    if (f.pending_ == Pending::Cut)
        removeStaleSiblings(opened.path);
    f.buffer_.reserve(kBufferBytes);
    return f;
}

OutputFile OutputFile::replacing(std::u16string_view path)
{
    const std::string native = nativePath(path);
    const Resolved r = resolveLinks(native);
    // Another user's link at the name is not followed: the new file takes its
    // place, as it would a file's. One further down the chain is refused.
    if (r.untrusted && r.path != native)
        refuseLink(r.path, *r.untrusted);
    // A descriptor's file (/dev/stdout, a file the shell opened) lies in no
    // folder of ours to make a new one in: it is written in place.
    if (r.descriptor)
        return rewrite(path);
    refusePlanted(r.path);
    OutputFile f;
    f.path_ = native;
    // Through the user's own links, the file they lead to is replaced, and
    // its new content made in its folder: the links stay.
    f.target_ = r.path;
    openHidden(f.target_, f.tempPath_, f.fd_);
    f.pending_ = Pending::Replace;
    f.buffer_.reserve(kBufferBytes);
    return f;
}

void OutputFile::claim()
{
    if (fd_ < 0)
        throw FileError("claim of a closed file");
    if (pending_ == Pending::Cut && ::ftruncate(fd_, 0) != 0)
        fail(path_, errno);
    if (pending_ == Pending::Replace && ::rename(tempPath_.c_str(), target_.c_str()) != 0)
        fail(path_, errno);
    pending_ = Pending::None;
}

void OutputFile::write(std::span<const std::uint8_t> bytes)
{
    if (fd_ < 0)
        throw FileError("write to a closed file");
    if (pending_ != Pending::None && !claimWhenWhole_)
        claim();
    wroteAny_ = wroteAny_ || !bytes.empty();
    if (buffer_.size() + bytes.size() < kBufferBytes) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return;
    }
    // The piece that fills the buffer is not copied into it.
    writeBehindBuffer(bytes);
}

void OutputFile::writeAt(std::int64_t offset, std::span<const std::uint8_t> bytes)
{
    if (fd_ < 0)
        throw FileError("write to a closed file");
    if (pending_ != Pending::None && !claimWhenWhole_)
        claim();
    flush();
    wroteAny_ = wroteAny_ || !bytes.empty();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(path_, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

void OutputFile::setLength(std::int64_t length)
{
    if (fd_ < 0)
        throw FileError("length of a closed file");
    flush();
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0)
        fail(path_, errno);
}

void OutputFile::sync()
{
    if (fd_ < 0)
        return;
    flush();
    // A file system that cannot sync (a pipe, some FUSE ones) keeps the order it keeps.
    ::fdatasync(fd_);
}

void OutputFile::writeBehindBuffer(std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0; // of the buffer, then of `bytes`
    const std::size_t total = buffer_.size() + bytes.size();
    try {
        while (done < total) {
            iovec parts[2];
            int n = 0;
            if (done < buffer_.size())
                parts[n++] = {buffer_.data() + done, buffer_.size() - done};
            const std::size_t fromBytes = done > buffer_.size() ? done - buffer_.size() : 0;
            parts[n++] = {const_cast<std::uint8_t*>(bytes.data()) + fromBytes, bytes.size() - fromBytes};
            const ssize_t wrote = ::writev(fd_, parts, n);
            if (wrote < 0) {
                if (errno == EINTR)
                    continue;
                fail(path_, errno);
            }
            done += static_cast<std::size_t>(wrote);
        }
    } catch (...) {
        buffer_.clear(); // lost either way, as in flush()
        throw;
    }
    buffer_.clear();
}

void OutputFile::flush()
{
    // The buffer is emptied even when the write fails: those bytes are lost
    // either way, and close() must not try them again.
    try {
        writeAll(buffer_);
    } catch (...) {
        buffer_.clear();
        throw;
    }
    buffer_.clear();
}

void OutputFile::writeAll(std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(path_, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

void OutputFile::close() { closeFile(false); }

void OutputFile::closeInPlace() { closeFile(true); }

void OutputFile::closeFile(bool inPlace)
{
    if (fd_ < 0)
        return;
    const bool claimNow = pending_ != Pending::None && claimWhenWhole_ && inPlace;
    if (pending_ == Pending::Replace && !claimNow && !inPlace && claimWhenWhole_ && wroteAny_ && !partPath_.empty()) {
        // What arrived goes on in its part; the old file stays as it was.
        // A write that fails leaves a shorter part, still the body's first bytes.
        try {
            flush();
        } catch (const FileError&) {
        }
        ::close(fd_);
        fd_ = -1;
        if (::rename(tempPath_.c_str(), partPath_.c_str()) == 0) {
            keptPart_ = partPath_;
            pending_ = Pending::None;
        }
        dropUnclaimed();
        return;
    }
    if (pending_ != Pending::None && !claimNow) {
        // Closed before any new byte, or before a body known whole: the old
        // file stays as it was.
        ::close(fd_);
        fd_ = -1;
        dropUnclaimed();
        return;
    }
    try {
        flush();
        if (claimNow)
            claim();
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        dropUnclaimed();
        throw;
    }
    // Another download renamed over the path, the user deleted the file or
    // swapped a folder on the way: what was written is not what the path names.
    bool moved = false;
    struct stat written {
    }, named{};
    if (inPlace && ::fstat(fd_, &written) == 0 && S_ISREG(written.st_mode))
        moved = written.st_nlink == 0 || ::stat(path_.c_str(), &named) != 0 || named.st_dev != written.st_dev ||
                named.st_ino != written.st_ino;
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0)
        fail(path_, errno);
    if (moved)
        throw FileError("The file was moved, deleted or replaced while it was written: " + path_);
}

} // namespace dl::files
