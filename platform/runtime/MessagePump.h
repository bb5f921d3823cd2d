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
};

// A pump that can also sleep on a descriptor beside its own messages. It is
// an interface of its own, not a member of MessagePump, so that the services
// of a host built against the older header keep their layout: the waits ask
// for it (pumpUntilReadable below) and do without it.
class ReadableWait {
public:
    virtual ~ReadableWait() = default;
    // Dispatches the pending messages; when none was pending, sleeps until
    // one arrives, `fd` turns readable, or `maxWaitMs` passes (-1: no limit).
    // It may return early. The descriptor is only watched: whoever made it
    // reads it.
    virtual void pumpUntilReadable(int fd, int maxWaitMs) = 0;
};

// For pumps that have nothing but the descriptor to watch.
inline void waitReadable(int fd, int maxWaitMs)
{
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, maxWaitMs);
}

// `pump`'s own wait on `fd` where it has one; else the descriptor alone is
// watched for 50 ms at most, and then the pump runs, so that its messages
// still flow.
inline void pumpUntilReadable(MessagePump& pump, int fd, int maxWaitMs)
{
    if (auto* wait = dynamic_cast<ReadableWait*>(&pump)) {
        wait->pumpUntilReadable(fd, maxWaitMs);
        return;
    }
    constexpr int kLongestAlone = 50;
    waitReadable(fd, maxWaitMs < 0 ? kLongestAlone : std::min(maxWaitMs, kLongestAlone));
    pump.pumpMessages(0);
}

} // namespace dl
