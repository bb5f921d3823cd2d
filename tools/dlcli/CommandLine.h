// dlcli's command line and the small texts it prints, as plain functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dl::cli {

extern const char kUsage[];

// The exit statuses, in the classes wget uses.
namespace exit_status {
inline constexpr int kCompleted = 0;
inline constexpr int kFailed = 1; // a failure of no other class
inline constexpr int kUsage = 2; // a bad option, a bag that cannot be read
inline constexpr int kFile = 3; // a file or folder that cannot be written or read
inline constexpr int kNetwork = 4; // no name, a refused, reset or stalled connection, a body cut short
inline constexpr int kTls = 5; // TLS verification
inline constexpr int kServer = 8; // the server answered, but not with the file
} // namespace exit_status

// The exit status for the control's ErrorKind of a failed download.
int exitStatusForErrorKind(std::int32_t kind);

struct Options {
    std::optional<std::string> url, file, bag; // file: bytes, as given
    std::optional<std::int32_t> chunk;
    bool keepType = false, promptOverwrite = false, onlineCheck = false, resume = false, quiet = false;
    bool help = false, version = false;
};

struct ParseResult {
    Options options;
    std::string error; // one line naming what is wrong; empty when parsed
};

ParseResult parseCommandLine(int argc, char** argv);

// The last part of the address's path, as wget names its file; "index.html"
// when there is none.
std::string fileNameFromUrl(const std::string& url);

// The address as messages show it: without the user name and password.
std::string withoutUserInfo(const std::string& url);

std::string humanBytes(double bytes); // "512 B", "1.5 KiB", "3.2 MiB"
std::string humanSeconds(double seconds); // "42s", "3m05s", "2h07m"

} // namespace dl::cli
