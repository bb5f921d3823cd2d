// The host's pump as the transfer's waits turn it.
#include "platform/transfer/PumpWait.h"

#include "downloader/MessagePump.h"

#include <time.h>

namespace dl {

namespace {

constexpr auto kPumpInterval = std::chrono::milliseconds(50);

// The pump's interval needs no finer clock than the kernel's tick, and this
// one is read without a system call or a fine timer read, after every chunk.
std::chrono::steady_clock::time_point coarseNow()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

} // namespace

PumpWait::PumpWait(MessagePump& pump) : pump_(pump), lastPump_(coarseNow()) {}

void PumpWait::sleep(int fd, int maxWaitMs)
{
    pumpUntilReadable(pump_, fd, maxWaitMs);
    lastPump_ = coarseNow();
}

bool PumpWait::due() const { return coarseNow() - lastPump_ >= kPumpInterval; }

void PumpWait::pump()
{
    pump_.pumpMessages(0);
    lastPump_ = coarseNow();
}

} // namespace dl
