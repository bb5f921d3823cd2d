// The reads' pacing to a rate, on a clock the test moves: a reader that
// waits as long as it is told, chunk after chunk.
#include "control/RatePacer.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace dl;
using namespace std::chrono_literals;
using Clock = RatePacer::Clock;

namespace {

struct Reader {
    Clock::time_point now{};
    RatePacer pacer;
    Clock::duration mostAhead{}; // the most the bytes taken ran ahead of the rate
    std::int64_t taken = 0;
    Clock::time_point start;

    explicit Reader(std::int64_t rate) : pacer(rate, [this] { return now; }), start(now) {}

    // Takes `bytes` in chunks of `chunk`, waiting as told; returns the time it took.
    Clock::duration read(std::int64_t bytes, std::size_t chunk, std::int64_t rate)
    {
        const Clock::time_point from = now;
        for (std::int64_t left = bytes; left > 0; left -= static_cast<std::int64_t>(chunk)) {
            now += pacer.wait();
            pacer.took(chunk);
            taken += static_cast<std::int64_t>(chunk);
            const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                         static_cast<double>(taken) / static_cast<double>(rate)));
            mostAhead = std::max(mostAhead, due - now);
        }
        return now - from;
    }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

} // namespace

// From the first chunk on, whatever the chunk's size: the time is the
// bytes' at the rate, and the reads never run further ahead than kAhead and
// one chunk.
TEST(RatePacer, HoldsTheRateFromTheFirstChunk)
{
    struct Case {
        const char* name;
        std::int64_t rate, bytes;
        std::size_t chunk;
    } cases[] = {
        {"6 MiB at 1 MiB a second, 1 KiB chunks", 1 << 20, 6 << 20, 1024},
        {"a short file", 1 << 20, 300 << 10, 1024},
        {"chunks larger than a wait", 256 << 10, 1 << 20, 64 << 10},
        {"a slow rate", 1000, 10000, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(c.rate);
        const double took = seconds(r.read(c.bytes, c.chunk, c.rate));
        const double chunkTime = static_cast<double>(c.chunk) / static_cast<double>(c.rate);
        // The last chunk goes at the time its first byte is due, less the little the reads may run ahead.
        const double lastDue = static_cast<double>(c.bytes) / static_cast<double>(c.rate) - chunkTime;
        EXPECT_LE(took, lastDue + 1e-6);
        EXPECT_GE(took, lastDue - seconds(RatePacer::kAhead) - 1e-6);
        EXPECT_LE(seconds(r.mostAhead), seconds(RatePacer::kAhead) + chunkTime + 1e-6);
    }
}

// After a stall the reads catch up a little, not the whole of it; a pacer
// without a rate never waits.
TEST(RatePacer, CatchesUpAStallOnlyInPart)
{
    constexpr std::int64_t kRate = 100'000;
    Reader r(kRate);
    r.read(50'000, 1000, kRate);
    r.now += 3s; // the network or the host stalled
    const Clock::time_point resumed = r.now;
    // What the next quarter second may take at once, and no more.
    std::int64_t atOnce = 0;
    while (r.pacer.wait() == Clock::duration::zero() && atOnce < 1'000'000) {
        r.pacer.took(1000);
        atOnce += 1000;
    }
    EXPECT_EQ(r.now, resumed);
    const auto allowed =
        static_cast<std::int64_t>(static_cast<double>(kRate) * seconds(RatePacer::kBehind + RatePacer::kAhead));
    EXPECT_LE(atOnce, allowed + 1000);
    EXPECT_GE(atOnce, allowed - 1000);

    RatePacer unlimited(0, [] { return Clock::time_point{}; });
    unlimited.took(1 << 30);
    EXPECT_EQ(unlimited.wait(), Clock::duration::zero());
}
