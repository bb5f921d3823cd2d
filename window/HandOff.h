// The hand-off file DINFO.tmp that a launcher leaves beside Fetchpane, and the
// settings file DSETT.ini: their line reader, readers and writer. Plain
// functions over std types; the window only applies what they return.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dl::window {

inline constexpr char kHandOffName[] = "DINFO.tmp";
inline constexpr char kSettingsName[] = "DSETT.ini";

// Single-byte text as a launcher writes it: UTF-8 when the bytes are valid
// UTF-8, otherwise Windows-1252.
std::u16string decodeAnsi(std::string_view bytes);

// Splits at CR LF, a lone LF or a lone CR; a last line without a line end is
// still a line.
std::vector<std::u16string> splitLines(std::u16string_view text);

// The file's lines; nullopt when it does not exist. A file that exists but
// cannot be read (a folder, no permission, not a regular file) gives no lines.
std::optional<std::vector<std::u16string>> readLines(const std::filesystem::path& path);

// What the key lines of a hand-off file put in place; unset where no line did.
struct HandOff {
    std::optional<std::u16string> CurURL;
    std::optional<std::u16string> CurFile; // the last path component only
    std::optional<std::u16string> CurUSER; // "Current User: " and the value
};
// Applies the key lines after the first, in order, the last one standing.
HandOff parseHandOff(const std::vector<std::u16string>& lines);

// Takes the file (moves it to a name of its own), reads and deletes it;
// nullopt when it does not exist or another process took it first. A folder
// of that name is no hand-off and stays: start-up goes on as after an empty
// file.
std::optional<HandOff> ReadHandOff(const std::filesystem::path& path);

// A number read from the start of the text, blanks and tabs ignored wherever
// they stand; 0 when the text holds none.
double leadingNumber(std::u16string_view text);

// The check box state after the settings lines: each "CLS" value, rounded
// half to even, sets it when it is 0, 1 or 2 and is refused otherwise.
int parseSettings(const std::vector<std::u16string>& lines, int checkState);

// The state of the check box: unchecked when the file is absent.
int ReadSettings(const std::filesystem::path& path, int checkState);

// The 13 bytes of the settings file for digit 1 (close) or 0 (stay open).
std::string settingsBytes(int digit);

// Replaces the settings file; a file that cannot be written leaves the
// earlier one in place. Returns false then.
bool WriteSettings(const std::filesystem::path& path, int digit);

} // namespace dl::window
