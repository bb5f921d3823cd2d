// Property bags: an in-memory bag that keeps its keys in the order written,
// and a text file form of it for design-time use.
//
// File form, one entry a line after an optional comment line:
//   "URL" Text "http://example.com/a \"b\"\n"
//   "CHUNK" Long 2048
//   "KeepType" Flag -1
// Keys and Texts are quoted with \\ \" \n \r \t and \uXXXX escapes (any UTF-16
// code unit, lone surrogates too); Singles and Doubles are written in their
// shortest exact form, so every value reads back bit for bit.
#pragma once

#include "platform/runtime/Component.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace dl::com {

class MemoryPropertyBag : public PropertyBag {
public:
    Variant read(std::u16string_view name, const Variant& defaultValue) override;
    void write(std::u16string_view name, const Variant& value, const Variant& defaultValue) override;
    // Kept, for the host to show; not part of the bag's entries.
    void addError(std::u16string_view name, std::u16string_view description) override;

    // Stores a value whatever its default.
    void set(std::u16string_view name, Variant value);
    const Variant* find(std::u16string_view name) const;
    const std::vector<std::pair<std::u16string, Variant>>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    // What a load refused: the property's name and why, in the order told.
    const std::vector<std::pair<std::u16string, std::u16string>>& errors() const { return errors_; }

private:
    std::vector<std::pair<std::u16string, Variant>> entries_;
    std::vector<std::pair<std::u16string, std::u16string>> errors_;
};

std::string serializePropertyBag(const MemoryPropertyBag& bag);
// Throws std::runtime_error with the line number on malformed input.
MemoryPropertyBag parsePropertyBag(std::string_view text);

// The largest bag file read: a bag holds a few settings.
inline constexpr std::size_t kMaxPropertyBagFileBytes = 1 << 20;

// Reads and writes the file form; both throw std::runtime_error with the path
// and reason on failure. A missing file loads as an empty bag; anything but a
// regular file, or one above the size limit, is an error. A bag that is a
// symbolic link is saved into the link's target, unless another user made it.
MemoryPropertyBag loadPropertyBagFile(const std::filesystem::path& path);
void savePropertyBagFile(const std::filesystem::path& path, const MemoryPropertyBag& bag);

// The file a save of `path` replaces: `path` with its symbolic links followed;
// throws for a link of another user (root's aside).
std::filesystem::path propertyBagTarget(const std::filesystem::path& path);

} // namespace dl::com
