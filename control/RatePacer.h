// The control's rate limit (RateLimit of Identifiers.h), held from the first
// byte: the loop's reads of the body are spaced so that what it has taken
// never runs ahead of the rate. The transfer's own limit alone lets a short
// body through unpaced, since what its buffers hold arrives at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace dl {

class RatePacer {
public:
    using Clock = std::chrono::steady_clock;
    // Bytes a second, 0: no limit; `now` is the clock (empty: Clock's).
    explicit RatePacer(std::int64_t bytesPerSecond, std::function<Clock::time_point()> now = {});

    // How long to wait before the next read; zero when it may go now. A
    // read goes at once while the bytes taken are due within kAhead, so the
    // wait is one of several chunks' worth, not of one.
    Clock::duration wait() const;
    // `bytes` more were taken.
    void took(std::size_t bytes);

    // Ahead of the rate by this much at most, before a wait.
    static constexpr auto kAhead = std::chrono::milliseconds(50);
    // Behind it, by a stall of the network or the host, the reads may catch
    // up this much at once, no more.
    static constexpr auto kBehind = std::chrono::milliseconds(250);

private:
    Clock::time_point now() const { return now_ ? now_() : Clock::now(); }

    double secondsPerByte_ = 0; // 0: no limit
    std::function<Clock::time_point()> now_;
    Clock::time_point due_; // when the bytes taken so far are paid for
};

} // namespace dl
