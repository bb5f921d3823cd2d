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

// A file read by a name others may have created: its lines, or why it was
// not read. It is opened without blocking (a FIFO cannot hold the window up)
// and without following a symbolic link, and read only when it is a regular
// file; with `ownersTrusted`, only when it is the user's own or root's.
struct FileLines {
    enum class Outcome { Absent, Read, Refused };
    Outcome outcome = Outcome::Absent;
    std::vector<std::u16string> lines;
    std::string refusal; // Refused: why, such as "it is a FIFO, not a regular file"
};
FileLines readLines(const std::filesystem::path& path, bool ownersTrusted = false);

// The extension lines, which our launchers write after the classic URL, FLE
// and USR lines, and a classic launcher never writes: what the request
// carries from the browser, and whether FLE is only the address's guess.
inline constexpr char16_t kCookiesKey[] = u"COO"; // "name=value; name2=value2", for the address's host only
inline constexpr char16_t kReferrerKey[] = u"REF"; // the page the link was on
inline constexpr char16_t kUserAgentKey[] = u"UAG"; // the browser's User-Agent
inline constexpr char16_t kNameSourceKey[] = u"NMS"; // "address": the reply may name the file instead
// "sha-256=HEX" (sha-512, sha-1...): the file must have it, or it is not saved
// under its name (a launching installer's or updater's proof of the file).
inline constexpr char16_t kChecksumKey[] = u"CHK";
inline constexpr char16_t kNameFromAddress[] = u"address";

// What the key lines of a hand-off file put in place; unset where no line did.
struct HandOff {
    std::optional<std::u16string> CurURL;
    std::optional<std::u16string> CurFile; // the last path component only
    std::optional<std::u16string> CurUSER; // "Current User: " and the value
    std::optional<std::u16string> cookies, referrer, userAgent, checksum;
    bool nameFromAddress = false; // the reply's Content-Disposition may name the file
};
// Applies the key lines after the first, in order, the last one standing.
HandOff parseHandOff(const std::vector<std::u16string>& lines);

// What ReadHandOff found: the hand-off, or nothing (no file, or another
// process took it first), or a file it refused, with a sentence naming it.
struct HandOffRead {
    std::optional<HandOff> handOff;
    std::optional<std::u16string> refusal;
};

// Takes the file (moves it to a name of its own), reads and deletes it. A
// file that is no regular file, is a symbolic link or belongs to another
// user (root aside) is refused and left as it is, and so is one whose URL
// holds a NUL byte (the address would be cut short at it).
HandOffRead ReadHandOff(const std::filesystem::path& path);

// A number read from the start of the text, blanks and tabs ignored wherever
// they stand; 0 when the text holds none.
double leadingNumber(std::u16string_view text);

// The check box state after the settings lines: each "CLS" value, rounded
// half to even, sets it when it is 0, 1 or 2 and is refused otherwise.
int parseSettings(const std::vector<std::u16string>& lines, int checkState);

// The state of the check box: unchecked when the file is absent; as it was
// when the file is refused (not a regular file, or a symbolic link), with a
// sentence naming it.
struct SettingsRead {
    int checkState = 0;
    std::optional<std::u16string> refusal;
    // The extension line CNX: connections one file may be fetched over,
    // 1 to 16; unset where no usable line is (the window then takes 4).
    std::optional<int> connections;
};
inline constexpr int kDefaultConnections = 4;
// The last CNX line's whole number from 1 to 16; nothing without one.
std::optional<int> parseConnections(const std::vector<std::u16string>& lines);
SettingsRead ReadSettings(const std::filesystem::path& path, int checkState);

// The 13 bytes of the settings file for digit 1 (close) or 0 (stay open),
// and a CNX line after them only where the file had one.
std::string settingsBytes(int digit, std::optional<int> connections = std::nullopt);

// Replaces the settings file; a file that cannot be written leaves the
// earlier one in place. Returns false then.
bool WriteSettings(const std::filesystem::path& path, int digit, std::optional<int> connections = std::nullopt);

} // namespace dl::window
