// How a transfer's waits on the host's thread sleep: in the host's message
// pump, on a descriptor the transfer makes readable once it has work for
// that thread, so the host's messages are served meanwhile and nothing wakes
// only to look. Every backend shares it; it knows no HTTP library.
#pragma once

#include <chrono>

namespace dl {

class MessagePump;

class PumpWait {
public:
    // `pump` must outlive the wait.
    explicit PumpWait(MessagePump& pump);

    // One turn of the pump, asleep until `fd` turns readable, a message was
    // dispatched, or `maxWaitMs` passed (-1: no limit). The descriptor is only
    // watched: whoever made it reads it. A pump that cannot sleep on a
    // descriptor is run every 50 ms while the descriptor alone is watched.
    void sleep(int fd, int maxWaitMs = -1);

    // Whether the pump has not run for as long as a transfer that never
    // sleeps may keep the host's messages waiting (50 ms).
    bool due() const;
    // Runs the pump without waiting.
    void pump();

private:
    MessagePump& pump_;
    std::chrono::steady_clock::time_point lastPump_; // on a coarse clock
};

} // namespace dl
