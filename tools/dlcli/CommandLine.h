// dlcli's command line and the small texts it prints, as plain functions.
#pragma once

#include <cstdint>
#include <functional>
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
    std::int32_t retries = 0;
    std::optional<std::int32_t> connectTimeout, stallTimeout; // seconds
    std::optional<std::string> caFile;
    bool keepType = false, promptOverwrite = false, onlineCheck = false, resume = false, quiet = false;
    bool verbose = false, help = false, version = false;
    bool contentDisposition = false; // -J: a name the address gave gives way to the reply's
};

struct ParseResult {
    Options options;
    std::string error; // one line naming what is wrong; empty when parsed
};

ParseResult parseCommandLine(int argc, char** argv);

// The transfer's settings as the control reads them from the environment,
// each from its option, else its variable. Values are checked here, since the
// control would quietly keep its default for one it cannot use.
struct TransferEnvironment {
    std::optional<std::string> headerTimeout, stallTimeout, caFile; // as the variables hold them
    std::string error; // one line naming the option or variable; empty when usable
};
TransferEnvironment transferEnvironment(const Options& o, const std::function<const char*(const char*)>& lookup);

// "http://...", "ftp://...": a scheme, then "://".
bool looksLikeAddress(const std::string& text);

// The wait before attempt `attempt` (2 for the first retry): 1 s, doubling
// up to a minute.
std::int32_t retryDelaySeconds(std::int32_t attempt);
// A failure worth another attempt: the network's (a cut, a reset, a timeout,
// a refused connection, a name not found) or a server error (5xx). `status`
// is the reply's HTTP status, 0 where the control does not tell it: then the
// cause's words say it.
bool worthRetrying(std::int32_t errorKind, std::int32_t status, const std::string& cause);

// The progress line cut to a terminal of `columns` columns, one spare so the
// cursor never wraps; 0 columns (not known): as it is.
std::string fitToWidth(std::string line, int columns);

// The last part of the address's path, as wget names its file, its "%20"-style
// escapes decoded where that leaves a plain name; "index.html" when there is none.
std::string fileNameFromUrl(const std::string& url);

std::string humanBytes(double bytes); // "512 B", "1.5 KiB", "3.2 MiB"
std::string humanSeconds(double seconds); // "42s", "3m05s", "2h07m"

} // namespace dl::cli
