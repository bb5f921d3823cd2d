// KeepUrlExtension: any two texts either give a path or are refused with the
// error of a text too short for the rule.
#include "FuzzTarget.h"

#include "control/KeepUrlExtension.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::u16string all = dl::fuzz::units(dl::fuzz::bytes(data, size));
    // The first code unit says where the address ends and the location begins.
    if (all.empty())
        return 0;
    const std::size_t cut = std::min<std::size_t>(all[0], all.size() - 1);
    const std::u16string url = all.substr(1, cut);
    const std::u16string location = all.substr(1 + cut);
    try {
        const std::u16string result = dl::KeepUrlExtension(url, location);
        dl::fuzz::require(url.size() > 5 && location.size() > 5, "short texts are refused");
        dl::fuzz::require(result.size() <= url.size() + location.size(), "the result is made of the two texts");
    } catch (const std::out_of_range&) {
        dl::fuzz::require(url.size() <= 5 || location.size() <= 5, "only short texts are refused");
    }
    return 0;
}
