// A registry file read for a few lookups, as a host creating a control reads
// it: the bytes are checked line by line as Registry::load checks them, and
// only the value asked for is decoded, so start-up builds no keys it never
// looks at. dlreg and the writers keep the whole Registry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dl::com {

class RegistryText {
public:
    // A missing file is an empty registry. Throws std::runtime_error with
    // Registry::load's message on a malformed or unreadable file.
    static RegistryText read(const std::filesystem::path& path);

    // What Registry::load(path).value(key, name) gives; keys compare
    // case-insensitively, names exactly, and the last line that sets a value wins.
    std::optional<std::string> value(std::string_view key, std::string_view name = "") const;

private:
    std::filesystem::path path_;
    std::string text_;
};

} // namespace dl::com
