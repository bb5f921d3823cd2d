#include "platform/services/StandardDescriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace dl::services {

StandardDescriptors fillClosedStandardDescriptors()
{
    StandardDescriptors r;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        r.wasClosed |= 1u << fd;
        // The lowest free number is this one: those below are open by now.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened == fd)
            continue;
        if (opened >= 0) {
            const bool moved = ::dup2(opened, fd) == fd;
            ::close(opened);
            if (moved)
                continue;
        }
        r.ok = false;
    }
    return r;
}

} // namespace dl::services
