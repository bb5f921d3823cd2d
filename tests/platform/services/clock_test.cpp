// The clock seconds since local midnight against the local time worked out
// at every read, across midnight and daylight-saving changes.
#include "platform/services/SystemServices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

using namespace dl;
using namespace std::chrono;

namespace {

float reference(system_clock::time_point now)
{
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const double whole = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
    const auto frac = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
    return static_cast<float>(whole + static_cast<double>(frac) / 1e6);
}

class TimeZone {
public:
    explicit TimeZone(const char* tz)
    {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        had_ = std::getenv("TZ") != nullptr;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TimeZone()
    {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

} // namespace

TEST(ClockSeconds, FollowsTheLocalTimeAcrossMidnightAndOffsetChanges)
{
    struct Case {
        const char* tz;
        std::int64_t utc; // a few seconds before the change
    } cases[] = {
        {"Europe/Berlin", 1774745940}, // 2026-03-29 00:59 UTC, summer time starts at 01:00
        {"Europe/Berlin", 1792889940}, // 2026-10-25 00:59 UTC, summer time ends at 01:00
        {"Europe/Berlin", 1782856740}, // 2026-06-30 21:59 UTC, local midnight at 22:00
        {"Asia/Kolkata", 1767205740}, // 2025-12-31 18:29 UTC, local midnight at 18:30
        {"Africa/Monrovia", 44585010}, // 1971-06-01 00:43:30 UTC: 23:59:00 local, offset -0:44:30
        {"UTC", 1767225540}, // 2025-12-31 23:59 UTC
    };
    // Steps that stay in a minute, cross into the next, and skip ahead.
    const double steps[] = {0, 0.25, 30.5, 59.999, 60, 60.5, 119, 120, 3000, 3100, 3150, 3180, 3200};
    // Without the zone's data both sides fall back to UTC and would agree on anything.
    const char* tzdir = std::getenv("TZDIR");
    for (const auto& c : cases)
        if (!std::filesystem::exists(std::filesystem::path(tzdir && *tzdir ? tzdir : "/usr/share/zoneinfo") / c.tz))
            GTEST_SKIP() << "no time-zone data for " << c.tz << " (Debian package tzdata)";
    for (const auto& c : cases) {
        TimeZone zone(c.tz);
        for (double s : steps) {
            const auto at = system_clock::time_point(seconds(c.utc)) + duration_cast<microseconds>(duration<double>(s));
            EXPECT_FLOAT_EQ(clockSecondsSinceMidnight(at), reference(at)) << c.tz << " " << c.utc << " +" << s;
        }
    }
}

// The clock read now, perhaps the kernel's coarse one, lies between the fine
// clock read just before and just after it, give or take that clock's tick and
// the Single's step.
TEST(ClockSeconds, NowAgreesWithTheFineClockWithinATick)
{
    for (int i = 0; i < 1000; ++i) {
        const float before = reference(system_clock::now());
        const float now = clockSecondsSinceMidnight();
        const float after = reference(system_clock::now());
        if (after < before)
            continue; // midnight passed between the reads
        EXPECT_GE(now, before - 0.02f) << "read " << i;
        EXPECT_LE(now, after + 0.02f) << "read " << i;
    }
}
