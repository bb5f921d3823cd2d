#include "tools/dlcli/StdoutRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace dl::cli {

bool StdoutRelay::start()
{
    if (::pipe2(fds_, O_CLOEXEC) != 0)
        return false;
    sigset_t interrupts, old;
    sigemptyset(&interrupts);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGALRM})
        sigaddset(&interrupts, sig);
    ::pthread_sigmask(SIG_BLOCK, &interrupts, &old);
    thread_ = std::thread([this] { copy(); });
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
}

bool StdoutRelay::finish()
{
    if (fds_[1] >= 0)
        ::close(fds_[1]);
    fds_[1] = -1;
    if (thread_.joinable())
        thread_.join();
    return error_ == 0;
}

void StdoutRelay::copy()
{
    // Into a pipe, a write of PIPE_BUF bytes or fewer goes in whole or not at
    // all: the count stays exact when a signal ends the process mid-write.
    struct stat st {};
    const std::size_t piece = ::fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode) ? PIPE_BUF : 64 * 1024;
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fds_[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bool ok = true;
        for (std::size_t done = 0; ok && done < static_cast<std::size_t>(n); done += piece)
            ok = writeOut(buf + done, std::min(piece, static_cast<std::size_t>(n) - done));
        if (!ok)
            break; // nobody takes more: the control's next write fails instead of waiting for ever
    }
    ::close(fds_[0]);
    fds_[0] = -1;
}

bool StdoutRelay::writeOut(const char* data, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t w = ::write(STDOUT_FILENO, data + done, size - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            relayed_.fetch_add(w, std::memory_order_relaxed);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Another program's O_NONBLOCK on a descriptor we share: wait for room.
            pollfd p{STDOUT_FILENO, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        error_ = w < 0 ? errno : EIO;
        return false;
    }
    return true;
}

} // namespace dl::cli
