// Extended attributes that record where a file came from, and the small file
// beside it that keeps them where the file system has none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dl::files {

// Where an attribute lives when the file system refuses user attributes
// (ramfs, vfat, some network file systems): nowhere, or in a small hidden file
// beside the file, ".NAME.<last part of the attribute's name>", that names the
// file it belongs to, so a file put in its place does not inherit it. Only the
// user's own such file, or root's, is read or removed: another user's counts
// as none.
enum class Fallback { None, BesideFile };

// Extended attributes; a file system without them makes set return false and
// get return nullopt, unless the value falls back beside the file.
bool setAttribute(std::u16string_view path, const char* name, std::string_view value,
                  Fallback fallback = Fallback::None);
std::optional<std::string> getAttribute(std::u16string_view path, const char* name, Fallback fallback = Fallback::None);
// With Fallback::BesideFile, the file beside goes too; a missing one is no error.
void removeAttribute(std::u16string_view path, const char* name, Fallback fallback = Fallback::None);

// Removes the file beside `path` that keeps the attribute `name`, if any; the
// attribute itself stays.
void removeBesideFile(std::u16string_view path, const char* name);

// For tests: act as a file system that keeps no user attributes.
void refuseUserAttributes(bool refuse);

} // namespace dl::files
