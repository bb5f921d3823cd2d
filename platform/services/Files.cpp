// File operations on POSIX.
#include "platform/services/Files.h"

#include "platform/runtime/Text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace dl::files {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int err)
{
    throw FileError(what + " " + path + ": " + std::strerror(err));
}

} // namespace

std::string nativePath(std::u16string_view path)
{
    if (path.empty())
        throw FileError("empty file path");
    if (path.find(u'\0') != std::u16string_view::npos)
        throw FileError("file path holds a NUL character");
    auto p = toNativeBytes(path);
    if (!p)
        throw FileError("file path is not valid text");
    return *p;
}

bool visibleFileExists(std::u16string_view path)
{
    const std::string p = nativePath(path);
    struct stat st{};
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
        fail("cannot delete", p, errno);
}

std::int64_t fileLength(std::u16string_view path)
{
    const std::string p = nativePath(path);
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0)
        fail("cannot read the length of", p, errno);
    return st.st_size;
}

OutputFile::OutputFile(OutputFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)), buffer_(std::move(o.buffer_))
{
    o.fd_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept
{
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        buffer_ = std::move(o.buffer_);
        o.fd_ = -1;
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
}

OutputFile OutputFile::create(std::u16string_view path)
{
    OutputFile f;
    f.path_ = nativePath(path);
    f.fd_ = ::open(f.path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (f.fd_ < 0)
        fail("cannot open", f.path_, errno);
    f.buffer_.reserve(kBufferBytes);
    return f;
}

OutputFile OutputFile::openAt(std::u16string_view path, std::int64_t offset)
{
    OutputFile f;
    f.path_ = nativePath(path);
    f.fd_ = ::open(f.path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (f.fd_ < 0)
        fail("cannot open", f.path_, errno);
    if (::lseek(f.fd_, offset, SEEK_SET) < 0)
        fail("cannot seek in", f.path_, errno);
    f.buffer_.reserve(kBufferBytes);
    return f;
}

void OutputFile::write(std::span<const std::uint8_t> bytes)
{
    if (fd_ < 0)
        throw FileError("write to a closed file");
    if (buffer_.size() + bytes.size() > kBufferBytes)
        flush();
    if (bytes.size() >= kBufferBytes) {
        writeAll(bytes);
        return;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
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
            fail("cannot write", path_, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

void OutputFile::close()
{
    if (fd_ < 0)
        return;
    try {
        flush();
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0)
        fail("cannot close", path_, errno);
}

bool setAttribute(std::u16string_view path, const char* name, std::string_view value)
{
    const std::string p = nativePath(path);
    return ::setxattr(p.c_str(), name, value.data(), value.size(), 0) == 0;
}

std::optional<std::string> getAttribute(std::u16string_view path, const char* name)
{
    const std::string p = nativePath(path);
    const ssize_t n = ::getxattr(p.c_str(), name, nullptr, 0);
    if (n < 0)
        return std::nullopt;
    std::string v(static_cast<std::size_t>(n), '\0');
    const ssize_t m = ::getxattr(p.c_str(), name, v.data(), v.size());
    if (m < 0)
        return std::nullopt;
    v.resize(static_cast<std::size_t>(m));
    return v;
}

void removeAttribute(std::u16string_view path, const char* name)
{
    const std::string p = nativePath(path);
    ::removexattr(p.c_str(), name);
}

} // namespace dl::files
