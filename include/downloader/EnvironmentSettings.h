// The environment variables that give a DownLoad control's request settings
// their defaults where the host lets none (HeaderTimeout, StallTimeout,
// CaFile of Identifiers.h), and the values they take. The control reads them
// at every request and fails the long method on a value it cannot use; a host
// that checks them itself first (a command line's usage error) spells them
// from here. Proxies are libcurl's own variables (http_proxy, https_proxy,
// all_proxy, no_proxy), read by libcurl alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dl::env {

// Seconds to wait for a reply's headers.
inline constexpr char kHeaderTimeout[] = "DOWNLOADER_HEADER_TIMEOUT";
// Seconds to wait for the next body byte.
inline constexpr char kStallTimeout[] = "DOWNLOADER_STALL_TIMEOUT";
// A file of the certificate authorities to trust instead of the system's.
inline constexpr char kCaFile[] = "DOWNLOADER_CA_FILE";
// A variable that is empty is unset.

// The longest timeout, in seconds: the transfer counts its timeouts in
// milliseconds, in an int.
inline constexpr std::int32_t kMostTimeoutSeconds = 2147483;

// A timeout variable's value: digits alone ("5", not " 5", "5s" or "0.5"),
// from 1 to kMostTimeoutSeconds; nothing when it is not one.
inline std::optional<std::int32_t> timeoutSeconds(std::string_view text)
{
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > kMostTimeoutSeconds)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace dl::env
