// One descriptor that turns readable when any of several does: how the host's
// thread sleeps on the transfers of a file fetched in pieces, each with a
// descriptor of its own, in a pump that watches one (PumpWait).
#pragma once

namespace dl {

class AnyReadable {
public:
    // Throws TransferError when the kernel gives no epoll descriptor.
    AnyReadable();
    ~AnyReadable();
    AnyReadable(const AnyReadable&) = delete;
    AnyReadable& operator=(const AnyReadable&) = delete;

    // Watched until forget() or until it is closed; watching it twice is once.
    void watch(int fd);
    void forget(int fd) noexcept;
    // Readable while a watched descriptor is; only watched, never read.
    int fd() const { return fd_; }

private:
    int fd_;
};

} // namespace dl
