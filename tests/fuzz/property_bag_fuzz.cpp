// The property-bag file reader: any text either reads or is refused with an
// error naming the line, and what reads comes back the same after a write.
#include "FuzzTarget.h"

#include "downloader/PropertyBag.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace dl::com;
    MemoryPropertyBag bag;
    try {
        bag = parsePropertyBag(dl::fuzz::bytes(data, size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    const std::string once = serializePropertyBag(bag);
    MemoryPropertyBag again;
    try {
        again = parsePropertyBag(once);
    } catch (const std::runtime_error&) {
        dl::fuzz::require(false, "a written bag reads back");
    }
    dl::fuzz::require(serializePropertyBag(again) == once, "a written bag reads back unchanged");
    return 0;
}
