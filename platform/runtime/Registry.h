// The per-user registry of in-process servers: a text file of keys, each with
// named string values, and creation of a registered class by its programmatic
// name.
//
// File form:
//   [CLSID\{...}\InprocServer32]
//   @="/usr/lib/libDownloader.so"
//   "ThreadingModel"="Apartment"
// "@" is a key's default value; strings are quoted with \\ and \" escapes.
#pragma once

#include "platform/runtime/Component.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dl::com {

// $DL_REGISTRY_FILE when set, else $XDG_CONFIG_HOME/dl-components/registry.ini,
// else ~/.config/dl-components/registry.ini.
std::filesystem::path registryPath();

struct RegistryRecord {
    std::string key;
    std::optional<std::string> name; // nullopt: the key alone; "" the default value
    std::string value;
};

class Registry {
public:
    // A missing file is an empty registry. Throws std::runtime_error on a
    // malformed or unreadable file.
    static Registry load(const std::filesystem::path& path);
    // Written to a temporary file and renamed over the old one.
    void save(const std::filesystem::path& path) const;

    void add(const RegistryRecord& r);
    // Removes the value (or the key when the record names none) and then every
    // key of the record's path that is left without values and subkeys.
    void remove(const RegistryRecord& r);

    bool hasKey(const std::string& key) const;
    std::optional<std::string> value(const std::string& key, const std::string& name = "") const;

private:
    static std::string fold(const std::string& key); // keys compare case-insensitively
    struct Key {
        std::string spelling;
        std::map<std::string, std::string> values; // "" is the default value
    };
    std::map<std::string, Key> keys_;
};

struct CreateResult {
    HResult hr = hr::kOk;
    std::string error; // what went wrong, for the user
};

// Looks the programmatic name up in the registry, loads the server library,
// gets its class object and creates an instance, returning the interface
// `iid` in `out`.
CreateResult createInstance(std::string_view progId, const Guid& iid, void** out);
CreateResult createInstance(const Guid& clsid, const Guid& iid, void** out);

} // namespace dl::com
