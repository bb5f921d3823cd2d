// The Content-Disposition reader and the file name rule on any bytes: the
// name that comes out is valid UTF-8 and names one file of the download
// folder, never a path, a dot file or a name too long for the file system.
#include "FuzzTarget.h"

#include "downloader/ContentDisposition.h"
#include "downloader/Text.h"

namespace {

void requireSafe(const std::string& safe)
{
    dl::fuzz::require(safe.size() <= 255, "the name fits NAME_MAX");
    dl::fuzz::require(safe.find_first_of("/\\") == std::string::npos, "the name has no folder part");
    dl::fuzz::require(safe.empty() || safe.front() != '.', "the name starts with no dot");
    dl::fuzz::require(dl::toUtf8Strict(dl::fromNativeBytes(safe)).has_value(), "the name is UTF-8");
    for (const char c : safe)
        dl::fuzz::require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "the name holds no control character");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view value = dl::fuzz::bytes(data, size);
    if (const auto name = dl::contentDispositionName(value)) {
        dl::fuzz::require(dl::toUtf8Strict(dl::fromNativeBytes(*name)).has_value(), "the header's name is UTF-8");
        requireSafe(dl::safeFileName(*name));
    }
    requireSafe(dl::safeFileName(value));
    return 0;
}
