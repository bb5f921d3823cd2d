// Reading a password from /dev/tty, as wget --ask-password and curl -u do.
#include "tools/dlcli/PasswordPrompt.h"

#include "platform/services/EndBySignal.h"
#include "platform/services/Files.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace dl::cli {

namespace {

// Set before the handlers are installed; they only read them.
int g_tty = -1;
// The terminal's settings outlive the process, so the handler needs this copy to put back what
// askPassword changed.
termios g_saved{};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// tcsetattr and write are both async-signal-safe, so this may interrupt the read loop at any
// point.
void restoreAndEnd(int sig)
{
    ::tcsetattr(g_tty, TCSANOW, &g_saved);
    [[maybe_unused]] const ssize_t n = ::write(g_tty, "\n", 1);
    endBySignal(sig);
}

} // namespace

PasswordAnswer askPassword(const std::string& prompt)
{
    PasswordAnswer answer;
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios saved{};
    if (tty < 0 || ::tcgetattr(tty, &saved) != 0) {
        if (tty >= 0)
            ::close(tty);
        answer.error = "--ask-password needs a terminal to ask on";
        return answer;
    }
    // Both globals are filled before the first sigaction: a signal can arrive as soon as a handler
    // is in place.
    g_tty = tty;
    g_saved = saved;
    struct sigaction previous[std::size(kSignals)]{};
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction sa {};
        sa.sa_handler = restoreAndEnd;
        sigemptyset(&sa.sa_mask);
        ::sigaction(kSignals[i], nullptr, &previous[i]);
        // One the parent ignores (nohup) stays ignored.
        if (previous[i].sa_handler != SIG_IGN)
            ::sigaction(kSignals[i], &sa, nullptr);
    }
    // Only echo flags change, so line editing stays as the terminal had it. TCSAFLUSH also drops
    // input typed before the prompt.
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL; // the line's end shows, so the next line starts afresh
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
    files::writeAll(tty, prompt);

    std::string line;
    bool ended = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(tty, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file or a read error leaves `ended` false; what was typed before it is kept.
        if (n <= 0)
            break;
        if (c == '\n') {
            ended = true;
            break;
        }
        line += c;
    }
    ::tcsetattr(tty, TCSAFLUSH, &saved);
    // The old handlers return only after the echo is back, so no signal finds the echo off without
    // restoreAndEnd in place.
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &previous[i], nullptr);
    // ECHONL has shown a typed newline already; without one the cursor still stands after the
    // prompt.
    if (!ended)
        files::writeAll(tty, "\n");
    ::close(tty);
    g_tty = -1;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Enter alone gives an empty password, which is an answer; end of file with nothing typed is
    // not.
    if (!ended && line.empty()) {
        answer.error = "no password was typed";
        return answer;
    }
    answer.password = std::move(line);
    return answer;
}

} // namespace dl::cli
