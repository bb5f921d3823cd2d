// Clock and connection state on Linux.
#include "platform/services/SystemServices.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <time.h>
#include <map>
#include <string_view>

namespace dl {

ConnectionState connectionStateOf(const std::vector<NetInterface>& interfaces, const EnvLookup& env)
{
    ConnectionState s;
    for (const auto& i : interfaces) {
        if (!i.up || i.loopback)
            continue;
        if (i.pointToPoint)
            s.flags |= 1;
        else if (i.hasAddress)
            s.flags |= 2;
    }
    // The transfer's own rules (libcurl's): an empty variable is unset;
    // http_proxy only in lower case (a CGI host's HTTP_PROXY comes from a
    // request's Proxy header); the others and no_proxy in either case, the
    // lower-case one first; no_proxy "*" turns every proxy off.
    auto set = [&](const char* name) {
        const char* v = env(name);
        return v && *v ? v : nullptr;
    };
    const char* noProxy = set("no_proxy") ? set("no_proxy") : set("NO_PROXY");
    const bool noneForAnyHost = noProxy && std::string_view(noProxy) == "*";
    if (!noneForAnyHost)
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            if (set(name)) {
                s.flags |= 4;
                break;
            }
    s.result = (s.flags & 3) ? 1 : 0;
    return s;
}

std::vector<NetInterface> listInterfaces()
{
    std::map<std::string, NetInterface> byName;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        auto& i = byName[a->ifa_name];
        i.name = a->ifa_name;
        i.up = i.up || (a->ifa_flags & IFF_UP);
        i.loopback = i.loopback || (a->ifa_flags & IFF_LOOPBACK);
        i.pointToPoint = i.pointToPoint || (a->ifa_flags & IFF_POINTOPOINT);
        if (a->ifa_addr && (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6))
            i.hasAddress = true;
    }
    freeifaddrs(list);
    std::vector<NetInterface> out;
    for (auto& [name, i] : byName)
        out.push_back(i);
    return out;
}

ConnectionState queryConnectionState()
{
    return connectionStateOf(listInterfaces(), [](const char* n) { return std::getenv(n); });
}

float clockSecondsSinceMidnight(std::chrono::system_clock::time_point now)
{
    using namespace std::chrono;
    const std::time_t t = system_clock::to_time_t(now);
    // The loops read the clock after every chunk. The local time's offset
    // from UTC changes only on a minute, so it is looked up once a minute:
    // within one, the local seconds run on with the UTC ones.
    struct Minute {
        std::time_t start = 0;
        double localAtStart = -1; // negative: nothing looked up yet
    };
    thread_local Minute cached;
    const std::time_t start = t - ((t % 60) + 60) % 60;
    double whole;
    if (cached.localAtStart >= 0 && cached.start == start) {
        whole = cached.localAtStart + static_cast<double>(t - start);
    } else {
        std::tm local{};
        localtime_r(&t, &local);
        whole = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
        const double atStart = whole - static_cast<double>(t - start);
        // An offset with seconds in it would put midnight inside a minute: no shortcut then.
        if (atStart >= 0 && atStart + 59 < 86400)
            cached = {start, atStart};
        else
            cached = {};
    }
    const auto frac = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
    return static_cast<float>(whole + static_cast<double>(frac) / 1e6);
}

namespace {

// The figures kept from the clock are Singles: after 18:12 their step is
// 7.8 ms, and from the morning on 2 to 4 ms, however fine the clock. The
// kernel's coarse clock (its tick, commonly 4 ms) is read without a timer
// read and costs a tenth of the fine one, which matters after every chunk.
constexpr long kCoarseEnoughNs = 8'000'000;

bool coarseClockIsFineEnough()
{
    timespec res{};
    return ::clock_getres(CLOCK_REALTIME_COARSE, &res) == 0 && res.tv_sec == 0 && res.tv_nsec <= kCoarseEnoughNs;
}

} // namespace

namespace {

float secondsAt(const timespec& ts)
{
    using namespace std::chrono;
    return clockSecondsSinceMidnight(
        system_clock::time_point(duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec))));
}

bool coarseClock()
{
    static const bool coarse = coarseClockIsFineEnough();
    return coarse;
}

} // namespace

float clockSecondsSinceMidnight()
{
    if (!coarseClock())
        return clockSecondsSinceMidnight(std::chrono::system_clock::now());
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return secondsAt(ts);
}

float SystemServices::clockSeconds()
{
    if (!coarseClock())
        return clockSecondsSinceMidnight();
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    // It moves once a tick: thousands of chunks read the same value.
    if (ts.tv_sec != tickSeconds_ || ts.tv_nsec != tickNanoseconds_) {
        tickValue_ = secondsAt(ts);
        tickSeconds_ = ts.tv_sec;
        tickNanoseconds_ = ts.tv_nsec;
    }
    return tickValue_;
}

ConnectionState SystemServices::connectionState() { return queryConnectionState(); }

} // namespace dl
