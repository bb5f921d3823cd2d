// The thread's message pump: what the transfer and the control turn while
// they wait, so that a host's window keeps drawing.
#pragma once

#include <poll.h>

#include <algorithm>

namespace dl {

class MessagePump {
public:
    virtual ~MessagePump() = default;
    // Dispatches the thread's pending messages. When none is pending it may
    // wait up to `maxWaitMs` for one to arrive (0: never waits).
    virtual void pumpMessages(int maxWaitMs = 0) = 0;

    // Dispatches the pending messages; when none was pending, sleeps until
    // one arrives, `fd` turns readable, or `maxWaitMs` passes (-1: no limit).
    // It may return early. The descriptor is only watched: whoever made it
    // reads it. A pump that cannot watch a descriptor beside its own messages
    // keeps this one, which watches the descriptor alone, for 50 ms at most,
    // and then pumps, so that its messages still flow.
    virtual void pumpUntilReadable(int fd, int maxWaitMs)
    {
        constexpr int kLongestAlone = 50;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, maxWaitMs < 0 ? kLongestAlone : std::min(maxWaitMs, kLongestAlone));
        pumpMessages(0);
    }
};

// For pumps that have nothing but the descriptor to watch.
inline void waitReadable(int fd, int maxWaitMs)
{
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, maxWaitMs);
}

} // namespace dl
