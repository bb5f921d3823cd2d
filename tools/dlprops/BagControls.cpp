// Opening and saving the frame's controls.
#include "tools/dlprops/BagControls.h"

#include "downloader/Identifiers.h"
#include "downloader/PropertyBag.h"
#include "downloader/Registry.h"
#include "downloader/Text.h"

#include <algorithm>

namespace dl::props {

using namespace dl::com;

Opened openControls(const std::vector<std::filesystem::path>& bags)
{
    Opened r;
    std::vector<std::filesystem::path> seen;
    for (const auto& path : bags) {
        std::error_code ec;
        const auto same = std::filesystem::weakly_canonical(path, ec);
        if (std::find(seen.begin(), seen.end(), same) != seen.end()) {
            // Two controls saved to one file: one would lose its settings.
            r.controls.clear();
            r.error = path.string() + " is named twice";
            return r;
        }
        seen.push_back(same);
        try {
            const bool existing = std::filesystem::exists(path);
            MemoryPropertyBag bag;
            if (existing) {
                bag = loadPropertyBagFile(path); // a folder, a FIFO or a huge file fails here
            } else {
                // A new bag: its folder must be there to hold it, or OK would fail.
                const auto folder = propertyBagTarget(path).parent_path();
                if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
                    r.controls.clear();
                    r.error = "cannot create " + path.string() + ": " + folder.string() + " is not a folder";
                    return r;
                }
            }
            // Sited without services of the frame's own: the control uses the library's.
            DownLoadClient control(ids::kProgIdDownLoad);
            if (!control) {
                r.controls.clear();
                r.error = control.created().error;
                return r;
            }
            const CallResult loaded = existing ? control.load(bag) : control.initNew();
            if (loaded != CallResult::Ok) {
                r.controls.clear();
                r.error = "cannot load " + path.string();
                // The control names what it refused, as the page would.
                const char* sep = ": ";
                for (const auto& refused : bag.errors()) {
                    r.error += sep + printable(refused.second);
                    sep = "; ";
                }
                return r;
            }
            r.controls.push_back({path, std::move(control)});
        } catch (const std::exception& e) {
            r.controls.clear();
            r.error = e.what();
            return r;
        }
    }
    return r;
}

std::string saveControls(std::vector<BagControl>& controls)
{
    for (BagControl& c : controls) {
        try {
            MemoryPropertyBag bag;
            if (c.control.save(bag) != CallResult::Ok)
                return "cannot save the control of " + c.bag.string();
            savePropertyBagFile(c.bag, bag);
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    return {};
}

} // namespace dl::props
