// The thread's message pump: what the transfer and the control turn while
// they wait, so that a host's window keeps drawing.
#pragma once

namespace dl {

class MessagePump {
public:
    virtual ~MessagePump() = default;
    // Dispatches the thread's pending messages. When none is pending it may
    // wait up to `maxWaitMs` for one to arrive (0: never waits).
    virtual void pumpMessages(int maxWaitMs = 0) = 0;
};

} // namespace dl
