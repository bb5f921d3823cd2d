// The desktop's trash in the layout the file managers share (freedesktop.org):
// a file goes to the home trash ($XDG_DATA_HOME/Trash) when it lies on the
// same file system, else to the trash at the top of its own file system
// ($topdir/.Trash/$uid, else $topdir/.Trash-$uid); it is never copied
// across file systems. File managers list, restore and empty what is put
// there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dl::window {

struct Trashed {
    std::filesystem::path file; // TRASH/files/NAME
    std::filesystem::path info; // TRASH/info/NAME.trashinfo
};

struct TrashResult {
    std::optional<Trashed> trashed;
    std::string why; // when not trashed: "no trash can be made on the file system of /mnt"
};

// Moves `path` (a file; a link is moved as a link) to the trash, with the
// information file that says where it came from and when.
TrashResult moveToTrash(const std::filesystem::path& path);

// Puts a trashed file back at `original`, never over a file that has taken
// that name meanwhile, and removes its information file. Empty on success,
// else why not.
std::string restoreFromTrash(const Trashed& trashed, const std::filesystem::path& original);

// `name` cut at a character (whole UTF-8 sequences) to at most `bytes` bytes.
std::string shortenedName(std::string_view name, std::size_t bytes);

// A path as the information file's Path key writes it: bytes other than
// letters, digits, "-._~" and "/" as %XX.
std::string trashInfoPath(std::string_view path);

} // namespace dl::window
