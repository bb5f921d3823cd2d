// The launcher's half of the hand-off: which addresses and names it hands
// over, the bytes of DINFO.tmp, and writing it where Fetchpane takes it.
// Plain functions over std types; fetchpane-open's main only calls them.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dl::window {

// Why `url` is not handed over (empty: it is): only http and https
// addresses with a host, and no control characters, which would end the
// hand-off file's line.
std::string addressProblem(std::string_view url);

// Why `file` cannot name the download (empty: it can): a name in the
// download folder, without a folder part.
std::string fileNameProblem(std::string_view file);

// The name a download of `url` gets when none is given: the last segment of
// its path, percent-decoded where that leaves a plain name; "index.html"
// for an address that ends in "/".
std::string defaultFileName(std::string_view url);

// What a hand-off carries beyond the classic lines (HandOff.h's extension
// lines); each line is written only when it says something.
struct HandOffExtras {
    std::string cookies, referrer, userAgent, checksum;
    bool nameFromAddress = false; // FILE is defaultFileName's guess
};

// Why an extension value cannot go into the hand-off (empty: it can): a
// control character would end its line.
std::string extraProblem(std::string_view value);

// The hand-off file: a first line that is never read, then URL, FLE and USR,
// then the extension lines.
std::string handOffBytes(std::string_view url, std::string_view file, std::string_view user,
                         const HandOffExtras& extras = {});

// The name of the user running the program, for the USR line.
std::string currentUserName();

// Puts `bytes` in `folder` as DINFO.tmp in one step: written to a hidden
// file of its own, then renamed, so a window never reads half a file and
// the name is never followed as a link. A hand-off that is there already
// belongs to a window still starting: it is given `patience` to be taken
// before it is replaced (`replacedWaiting` then). Throws std::runtime_error
// with the cause.
struct HandOffWritten {
    std::filesystem::path path;
    bool replacedWaiting = false;
};
HandOffWritten writeHandOffFile(const std::filesystem::path& folder, std::string_view bytes,
                                std::chrono::milliseconds patience);

} // namespace dl::window
