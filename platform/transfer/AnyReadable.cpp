// AnyReadable on epoll, level-triggered: readable for as long as one of the
// watched descriptors is.
#include "platform/transfer/AnyReadable.h"

#include "platform/transfer/Transfer.h"

#include <cerrno>
#include <cstring>

#include <sys/epoll.h>
#include <unistd.h>

namespace dl {

// Owns an epoll set held by the kernel: watch() and forget() edit it, and a caller sleeps on the
// set's own descriptor.
AnyReadable::AnyReadable() : fd_(::epoll_create1(EPOLL_CLOEXEC))
{
    // Throwing here means the destructor never runs, so it never closes -1.
    if (fd_ < 0)
        throw TransferError(std::string("No descriptor to wait on several connections: ") + std::strerror(errno),
                            TransferError::Kind::Other);
}

AnyReadable::~AnyReadable() { ::close(fd_); }

void AnyReadable::watch(int fd)
{
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    // EEXIST passes because the earlier entry already asks for the same EPOLLIN.
    if (::epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &e) != 0 && errno != EEXIST)
        throw TransferError(std::string("A connection's descriptor cannot be waited on: ") + std::strerror(errno),
                            TransferError::Kind::Other);
}

// The result is ignored, so forgetting a descriptor that is not watched does nothing.
void AnyReadable::forget(int fd) noexcept { ::epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr); }

} // namespace dl
