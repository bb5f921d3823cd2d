// Transfer settings a deployment can override through the environment.
#include "platform/transfer/ReplyHeaders.h"
#include "platform/transfer/Transfer.h"

#include <cstdlib>
#include <limits>

namespace dl {

namespace {

// A positive whole number of seconds, or nothing (unset or unusable values keep
// the default rather than failing the host at start-up).
std::optional<std::chrono::milliseconds> secondsFromEnvironment(const char* name)
{
    const char* text = std::getenv(name);
    if (!text)
        return std::nullopt;
    auto value = transfer_detail::parseUnsigned(text);
    if (!value || *value == 0 || *value > static_cast<std::uint64_t>(std::numeric_limits<int>::max() / 1000))
        return std::nullopt;
    return std::chrono::seconds(*value);
}

} // namespace

TransferSettings TransferSettings::fromEnvironment()
{
    TransferSettings settings;
    if (const char* ca = std::getenv("DOWNLOADER_CA_FILE"); ca && *ca)
        settings.caFile = ca;
    if (auto s = secondsFromEnvironment("DOWNLOADER_HEADER_TIMEOUT"))
        settings.headerTimeout = *s;
    if (auto s = secondsFromEnvironment("DOWNLOADER_STALL_TIMEOUT"))
        settings.stallTimeout = *s;
    return settings;
}

} // namespace dl
