// Clock, connection state and transfer factory on Linux.
#include "platform/services/SystemServices.h"

#include "control/transfer/Transfer.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>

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
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* v = env(name);
        if (v && *v) {
            s.flags |= 4;
            break;
        }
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

float clockSecondsSinceMidnight()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const double whole = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
    const auto frac = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
    return static_cast<float>(whole + frac / 1e6);
}

float SystemServices::clockSeconds() { return clockSecondsSinceMidnight(); }
ConnectionState SystemServices::connectionState() { return queryConnectionState(); }
std::unique_ptr<Transfer> SystemServices::createTransfer()
{
    return makeCurlTransfer(*this, TransferSettings::fromEnvironment());
}

} // namespace dl
