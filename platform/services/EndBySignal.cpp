#include "platform/services/EndBySignal.h"

#include <signal.h>

#include <cstdlib>

namespace dl {

void endBySignal(int sig)
{
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    std::_Exit(128 + sig); // a signal whose default is to go on
}

} // namespace dl
