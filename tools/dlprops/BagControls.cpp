// Opening and saving the frame's controls.
#include "tools/dlprops/BagControls.h"

#include "control/Identifiers.h"
#include "platform/runtime/PropertyBag.h"
#include "platform/runtime/Registry.h"
#include "platform/runtime/Text.h"

#include <algorithm>
#include <cctype>

namespace dl::props {

namespace {

using namespace dl::com;

// Turns a list of file paths into live controls, writes those controls back, and looks up property
// identifiers by name. Opening is all or nothing: a failure clears the controls gathered so far
// and fills the error text, so a caller need only test that text. Saving walks the same pairs of
// path and control that opening produced. Standard exceptions thrown while a bag is loaded or
// saved are caught inside the loops and come back as text.
bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

Opened openControls(const std::vector<std::filesystem::path>& bags)
{
    Opened r;
    std::vector<std::filesystem::path> seen;
    for (const auto& path : bags) {
        std::error_code ec;
        const auto same = std::filesystem::weakly_canonical(path, ec);
        // Paths are compared after resolving, so an existing a.bag and ./a.bag count as one file
        // although they are spelled differently.
        if (std::find(seen.begin(), seen.end(), same) != seen.end()) {
            // Two controls saved to one file: one would lose its settings.
            r.controls.clear();
            r.error = path.string() + " is named twice";
            return r;
        }
        seen.push_back(same);
        try {
            // Tested once and kept, because it decides both whether the file is read here and
            // whether the control gets load or initNew below.
            const bool existing = std::filesystem::exists(path);
            MemoryPropertyBag bag;
            if (existing) {
                bag = loadPropertyBagFile(path); // a folder, a FIFO or a huge file fails here
            } else {
                // A new bag: its folder must be there to hold it, or OK would fail.
                const auto folder = propertyBagTarget(path).parent_path();
                // An empty parent path, as a bare file name has, means the current folder and
                // needs no test.
                if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
                    r.controls.clear();
                    r.error = "cannot create " + path.string() + ": " + folder.string() + " is not a folder";
                    return r;
                }
            }
            Ptr<Control> control;
            const CreateResult made = createInstance(ids::kProgIdDownLoad, kIidControl, control.put());
            if (!hr::succeeded(made.hr) || !control) {
                r.controls.clear();
                r.error = made.error.empty() ? "cannot create " + std::string(ids::kProgIdDownLoad) : made.error;
                return r;
            }
            auto persist = control.query<PersistPropertyBag>(kIidPersistPropertyBag);
            if (!persist) {
                r.controls.clear();
                r.error = std::string(ids::kProgIdDownLoad) + " cannot be loaded from a property bag";
                return r;
            }
            const HResult h = existing ? persist->load(bag) : persist->initNew();
            if (!hr::succeeded(h)) {
                r.controls.clear();
                r.error = "cannot load " + path.string();
                // The control names what it refused, as the page would.
                const char* sep = ": ";
                // The refusals are read back from the bag the control loaded from. Two of them
                // give "cannot load a.bag: first; second", and none leaves the text ending at the
                // file name.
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

std::string saveControls(const std::vector<BagControl>& controls)
{
    // Stops at the first failure, so controls earlier in the list may already have written their
    // files.
    for (const BagControl& c : controls) {
        try {
            auto persist = c.control.query<PersistPropertyBag>(kIidPersistPropertyBag);
            MemoryPropertyBag bag;
            // The control writes to a bag in memory first, so a refusal returns before its file is
            // touched.
            if (!persist || !hr::succeeded(persist->save(bag)))
                return "cannot save the control of " + c.bag.string();
            savePropertyBagFile(c.bag, bag);
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    return {};
}

bool propertyId(std::string_view name, DispId& id)
{
    using namespace ids::disp;
    static constexpr std::pair<std::string_view, DispId> kProperties[] = {
        {"InDL", kInDL},
        {"AResume", kAResume},
        {"CPause", kCPause},
        {"CCancel", kCCancel},
        {"ROLLBACK", kRollback},
        {"ResumeSupported", kResumeSupported},
        {"Connected", kConnected},
        {"PromptOverwrite", kPromptOverwrite},
        {"OnlineCheck", kOnlineCheck},
        {"KeepType", kKeepType},
        {"FileExists", kFileExists},
        {"FileSize", kFileSize},
        {"Url", kUrl},
        {"CHUNK", kChunk},
        {"SaveLocation", kSaveLocation},
    };
    // A name typed as url finds Url. The identifier is written only on a match, so the caller's
    // value survives a false result.
    for (const auto& [n, i] : kProperties) {
        if (sameName(n, name)) {
            id = i;
            return true;
        }
    }
    return false;
}

} // namespace dl::props
