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

#include "downloader/Component.h"
#include "downloader/UserFolders.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dl::com {

// $DL_REGISTRY_FILE when set, else $XDG_CONFIG_HOME/dl-components/registry.ini,
// else ~/.config/dl-components/registry.ini. Throws as homeFolder does.
std::filesystem::path registryPath();
// Throws std::runtime_error naming the file or its folder when either belongs
// to another user (root aside) or others can write it. A missing file passes.
void checkRegistryOwner(const std::filesystem::path& path);
// The system-wide registries read after the per-user one, so that a package
// can register a library for everyone: dl-components/registry.ini in each
// folder of $XDG_CONFIG_DIRS (default /etc/xdg), most important first. None
// when $DL_REGISTRY_FILE is set: that file is then the whole registry.
std::vector<std::filesystem::path> systemRegistryPaths();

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
    // Written to a temporary file of its own, flushed to disk and renamed
    // over the old one, so a reader sees the old file or the new one whole.
    void save(const std::filesystem::path& path) const;
    // Load, change and save under an exclusive lock (a ".lock" file beside
    // it), so that concurrent updates all land. Throws std::runtime_error.
    static void update(const std::filesystem::path& path, const std::function<void(Registry&)>& change);
    // Adds the keys and values of `other` that this registry lacks.
    void mergeFrom(const Registry& other);

    void add(const RegistryRecord& r);
    // Removes the value (or the key when the record names none) and then every
    // key of the record's path that is left without values and subkeys.
    void remove(const RegistryRecord& r);

    bool hasKey(const std::string& key) const;
    std::optional<std::string> value(const std::string& key, const std::string& name = "") const;

    // Drops the registration of the server library `library` without asking
    // the library, for one that is gone: each class it serves with the
    // programmatic names that map to that class, each type library version it
    // holds with the interfaces that version describes, and any other value
    // naming it. Returns what went, for the user ("class Downloader.DownLoad",
    // "type library {...} 1.0"); empty when nothing named it.
    std::vector<std::string> dropServer(const std::string& library);

private:
    void removeTree(const std::string& key); // the key, its subkeys and the parents left empty
    static std::string fold(const std::string& key); // keys compare ignoring ASCII case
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

// Looks the programmatic name up in the registries (the per-user one first), loads the server library,
// gets its class object and creates an instance, returning the interface
// `iid` in `out`.
// A registration whose library file is gone gives way to the registries read
// after it; one whose library is there but fails to load is an error.
CreateResult createInstance(std::string_view progId, const Guid& iid, void** out);
CreateResult createInstance(const Guid& clsid, const Guid& iid, void** out);

// The server library registered for the programmatic name; nullopt when it is
// not registered or the registries cannot be read.
// The one that creation by name would load.
std::optional<std::string> serverLibrary(std::string_view progId);

} // namespace dl::com
