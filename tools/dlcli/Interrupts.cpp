// dlcli's signal handlers and the state they read, which is set before they
// are installed: they only write to standard error and end the process.
#include "tools/dlcli/Interrupts.h"

#include "platform/services/EndBySignal.h"
#include "tools/dlcli/StdoutRelay.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace dl::cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0; // the signal that asked to stop
// The control has opened its file: it closes it itself at the cancel, which
// its read no longer waits for, so nothing may end the process before then.
volatile std::sig_atomic_t g_fileOpen = 0;
volatile std::sig_atomic_t g_lineOpen = 0; // a progress line waits for its end
// Set before the handlers are installed; the handlers only read them.
char g_fileName[4096];
char g_withFile[4200], g_unchanged[4200];
FileBefore g_before;
bool g_toStdout = false;
const StdoutRelay* g_relay = nullptr;
// Between two attempts nothing is open: a signal ends dlcli at once.
std::atomic<bool> g_waiting{false};
// After an attempt, what an interrupt leaves is known: it says this until the
// control opens the file again.
std::atomic<const char*> g_settled{nullptr};

void say(const char* msg) { [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, msg, std::strlen(msg)); }

void sayCount(std::int64_t n)
{
    char digits[24];
    char* p = digits + sizeof digits;
    *--p = '\0';
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && p > digits);
    say(p);
}

void endTheLine()
{
    if (g_lineOpen)
        say("\n");
    g_lineOpen = 0;
}

// "-o -" leaves nothing on disk to finish: the process ends at once, also
// while standard output takes nothing, saying how much it took.
[[noreturn]] void endRelayed()
{
    endTheLine();
    say("dlcli: interrupted; ");
    sayCount(g_relay ? g_relay->relayed() : 0);
    say(" bytes reached standard output\n");
    endBySignal(g_interrupted);
}

// Before the control opens its file it may sit in a header wait, which a
// cancel does not shorten: there one second later, or at a second signal,
// the process ends itself, with nothing written to lose.
void endBeforeTheFile()
{
    if (g_toStdout)
        endRelayed();
    if (g_fileOpen && !g_waiting)
        return;
    endTheLine();
    const char* settled = g_settled.load();
    say(settled ? settled : interruptedWording(g_fileName, g_before, g_withFile, g_unchanged));
    endBySignal(g_interrupted);
}

// Ctrl-C, SIGTERM and SIGHUP ask the control to cancel, at its next pump.
void onInterrupt(int sig)
{
    const bool again = g_interrupted != 0;
    if (!again)
        g_interrupted = sig;
    if (again || g_toStdout || g_waiting) {
        endBeforeTheFile();
        return;
    }
    ::alarm(1);
}

void onAlarm(int) { endBeforeTheFile(); }

void handle(int sig, void (*fn)(int))
{
    struct sigaction old {};
    // One the parent ignores (nohup, a background job) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        return;
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a signal ends the pump's wait at once
    ::sigaction(sig, &sa, nullptr);
}

} // namespace

void armInterrupts(const std::string& fileBytes, bool toStdout, const StdoutRelay& relay)
{
    // Armed again for each address of a run: no handler reads the texts
    // half written, and what the last address left is no longer news.
    sigset_t all, before;
    sigemptyset(&all);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGALRM})
        sigaddset(&all, sig);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    g_fileOpen = 0;
    g_settled = nullptr;
    std::snprintf(g_fileName, sizeof g_fileName, "%s", fileBytes.c_str());
    std::snprintf(g_withFile, sizeof g_withFile, "dlcli: interrupted; the part written stays in %s\n",
                  fileBytes.c_str());
    std::snprintf(g_unchanged, sizeof g_unchanged, "dlcli: interrupted; %s is as it was\n", fileBytes.c_str());
    g_before = fileBefore(g_fileName);
    g_toStdout = toStdout;
    g_relay = &relay;
    handle(SIGINT, onInterrupt);
    handle(SIGTERM, onInterrupt);
    handle(SIGHUP, onInterrupt); // the terminal closed
    handle(SIGALRM, onAlarm);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    // A signal between two addresses: nothing of this one is open yet.
    if (g_interrupted)
        endBeforeTheFile();
}

int interruption() { return g_interrupted; }

const FileBefore& fileBeforeTheRun() { return g_before; }

void controlOpenedTheFile() { g_fileOpen = 1; }

volatile std::sig_atomic_t* progressLineFlag() { return &g_lineOpen; }

void waitBeforeRetry(int seconds, const char* leaves)
{
    g_settled = leaves;
    g_fileOpen = 0; // the control closed its file when the attempt failed
    g_waiting = true;
    if (g_interrupted)
        endBeforeTheFile();
    timespec left{seconds, 0};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    g_waiting = false;
}

} // namespace dl::cli
