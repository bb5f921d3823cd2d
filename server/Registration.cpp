// Registration records of the type library, the control class and its two
// property page classes.
#include "server/Registration.h"

#include "downloader/Identifiers.h"

#include <filesystem>

namespace dl {

// Builds the registry records as plain data and writes nothing itself: the server's register and
// unregister entry points walk this same list, one adding and the other removing. A key added here
// is therefore covered in both directions. Three lambdas fill one vector in order, the interface
// and class ones expanding a single GUID into its whole group of keys. Records that hold a
// location are derived from libraryPath as passed, so a relative or empty path would end up in
// them unchanged.
std::vector<com::RegistryRecord> registrationRecords(const std::string& libraryPath)
{
    const std::string lib = ids::kLibId.toString();
    const std::string folder = std::filesystem::path(libraryPath).parent_path().string();
    std::vector<com::RegistryRecord> r;
    // Without a name the record carries nullopt, which differs from the "" other calls pass for a
    // key's default value; only the bare Control marker key uses that.
    auto add = [&](std::string key, std::optional<std::string> name = std::nullopt, std::string value = {}) {
        r.push_back({std::move(key), std::move(name), std::move(value)});
    };

    const std::string typeLib = "TypeLib\\" + lib + "\\1.0";
    add(typeLib, "", "Downloader");
    add(typeLib + "\\0\\linux64", "", libraryPath);
    add(typeLib + "\\FLAGS", "", "0");
    add(typeLib + "\\HELPDIR", "", folder);

    auto addInterface = [&](const com::Guid& iid, const char* name) {
        const std::string key = "Interface\\" + iid.toString();
        add(key, "", name);
        add(key + "\\TypeLib", "", lib);
        add(key + "\\TypeLib", "Version", "1.0");
    };
    addInterface(ids::kIidDownLoad, "_DownLoad");
    addInterface(ids::kIidDownLoadEvents, "__DownLoad");
    addInterface(ids::kIidPropertiesPage, "_DownLoad_Properties");
    addInterface(ids::kIidAboutPage, "_About");

    // Writes the link both ways, class to ProgID and ProgID back to class, and returns the class
    // key so that the caller can hang further subkeys on it.
    auto addClass = [&](const com::Guid& clsid, const std::string& name, const std::string& progId) {
        const std::string key = "CLSID\\" + clsid.toString();
        add(key, "", name);
        add(key + "\\InprocServer32", "", libraryPath);
        add(key + "\\InprocServer32", "ThreadingModel", "Apartment");
        add(key + "\\ProgID", "", progId);
        add(key + "\\TypeLib", "", lib);
        add(key + "\\Version", "", "1.0");
        add(progId, "", name);
        add(progId + "\\CLSID", "", clsid.toString());
        return key;
    };
    const std::string control = addClass(ids::kClsidDownLoad, "DownLoad", ids::kProgIdDownLoad);
    add(control + "\\Control");
    add(control + "\\MiscStatus", "", "0");
    // In COM, subkey 1 is the content aspect; the plain MiscStatus value of 0 applies to other
    // aspects.
    add(control + "\\MiscStatus\\1", "", std::to_string(ids::kMiscStatus));
    add(control + "\\ToolboxBitmap32", "", libraryPath + ", " + std::to_string(ids::kToolboxBitmap));
    addClass(ids::kClsidPropertiesPage, "DownLoad_Properties", "Downloader.DownLoad_Properties");
    addClass(ids::kClsidAboutPage, "About", "Downloader.About");
    return r;
}

} // namespace dl
