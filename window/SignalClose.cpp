// The handlers only write the signal's number into a pipe; the window's
// event loop reads it, as any other event, and closes the window.
#include "window/SignalClose.h"

#include "platform/services/EndBySignal.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>

namespace dl::window {

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_caught = 0;
struct sigaction g_old[kSignals.size()];
bool g_installed[kSignals.size()];

void onSignal(int sig)
{
    if (!g_caught)
        g_caught = sig;
    const char c = static_cast<char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &c, 1);
}

} // namespace

SignalClose::SignalClose(std::function<bool()> close) : close_(std::move(close))
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the signals keep their default action
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char buf[16];
        while (::read(g_pipe[0], buf, sizeof buf) > 0) {
        }
        if (close_ && close_() && g_caught)
            endBySignal(g_caught);
    });
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        // A second signal of the same kind ends the program at once.
        sa.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
        ::sigaction(kSignals[i], nullptr, &g_old[i]);
        // One the parent ignores (nohup) stays ignored.
        g_installed[i] = g_old[i].sa_handler != SIG_IGN && ::sigaction(kSignals[i], &sa, nullptr) == 0;
    }
}

SignalClose::~SignalClose()
{
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        if (g_installed[i])
            ::sigaction(kSignals[i], &g_old[i], nullptr);
    delete notifier_;
    notifier_ = nullptr;
    for (int& fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

int SignalClose::caught() const { return g_caught; }

} // namespace dl::window
