// The platform services that need no window system: the clock and the
// connection state. Hosts derive from it and add their own pump and boxes (Qt,
// a terminal); the control makes its transfer itself.
#pragma once

#include "downloader/PlatformServices.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dl {

struct NetInterface {
    std::string name;
    bool up = false;
    bool loopback = false;
    bool pointToPoint = false;
    bool hasAddress = false;
};

using EnvLookup = std::function<const char*(const char*)>;

// A point-to-point interface that is up counts as modem (1), any other
// non-loopback interface that is up with an address as LAN (2); a proxy in the
// environment that the transfer would use sets 4. Connected when a modem or LAN interface was found.
ConnectionState connectionStateOf(const std::vector<NetInterface>& interfaces, const EnvLookup& env);
std::vector<NetInterface> listInterfaces();
ConnectionState queryConnectionState();

// Seconds since local midnight, with fraction, now or at `at`.
float clockSecondsSinceMidnight();
float clockSecondsSinceMidnight(std::chrono::system_clock::time_point at);

class SystemServices : public PlatformServices {
public:
    float clockSeconds() override;
    ConnectionState connectionState() override;

private:
    // The coarse clock's last reading and its value, kept by the object (its
    // host's thread) rather than in thread-local storage of the library.
    std::int64_t tickSeconds_ = -1, tickNanoseconds_ = 0;
    float tickValue_ = 0;
};

} // namespace dl
