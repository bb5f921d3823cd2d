// dlcli's command line and the small texts it prints, as plain functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dl::cli {

extern const char kUsage[];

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

std::string humanBytes(double bytes); // "512 B", "1.5 KiB", "3.2 MiB"
std::string humanSeconds(double seconds); // "42s", "3m05s", "2h07m"

} // namespace dl::cli
