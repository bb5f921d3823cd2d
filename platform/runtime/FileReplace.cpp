// Replacing a file in one step.
#include "platform/runtime/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace dl::com {

// Writes a temporary file beside the target, then renames it over the target: the same folder
// keeps the rename within one file system, and a reader finds either the old content or the new.
// Failures up to the rename throw and leave the target as it was.
void replaceFile(const std::filesystem::path& path, std::string_view bytes, ::mode_t mode, const std::string& what,
                 Flush flush)
{
    std::string tmp = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot write " + what + " " + path.string() + ": " + std::strerror(errno));
    auto fail = [&](const std::string& doing) {
        // Saved first, since close and unlink may overwrite errno.
        const int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot " + doing + " " + what + " " + tmp + ": " + std::strerror(err));
    };
    ::fchmod(fd, mode);
    // A write may take fewer bytes than asked: if 4096 of 10000 are taken, the next round offers
    // the remaining 5904.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("write");
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so the final name doesn't reach the disk ahead of its content.
    if (flush == Flush::ToDisk && ::fsync(fd) != 0)
        fail("flush");
    // Doesn't go through fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot write " + what + " " + tmp + ": " + std::strerror(err));
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot replace " + what + " " + path.string() + ": " + ec.message());
    }
    if (flush == Flush::None)
        return;
    // The rename itself reaches the disk with the folder.
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    if (const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

} // namespace dl::com
