// Spacing the reads of a body to a rate.
#include "control/RatePacer.h"

#include <algorithm>

namespace dl {

RatePacer::RatePacer(std::int64_t bytesPerSecond, std::function<Clock::time_point()> now)
    : secondsPerByte_(bytesPerSecond > 0 ? 1.0 / static_cast<double>(bytesPerSecond) : 0),
      now_(std::move(now)),
      due_(this->now())
{}

RatePacer::Clock::duration RatePacer::wait() const
{
    if (secondsPerByte_ == 0)
        return Clock::duration::zero();
    const Clock::duration ahead = due_ - now();
    return ahead >= kAhead ? ahead : Clock::duration::zero();
}

void RatePacer::took(std::size_t bytes)
{
    if (secondsPerByte_ == 0 || bytes == 0)
        return;
    const auto cost = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) * secondsPerByte_));
    due_ = std::max(due_, now() - std::chrono::duration_cast<Clock::duration>(kBehind)) + cost;
}

} // namespace dl
