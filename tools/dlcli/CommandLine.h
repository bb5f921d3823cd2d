// dlcli's command line and the small texts it prints, as plain functions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The exit status of several downloads, as wget gives it: of the statuses
// other than 0 and 1 the lowest wins, then 1, then 0.
int combinedExitStatus(int sofar, int next);

struct Options {
    // The address, or the addresses when every argument is one. file: bytes, as given.
    std::vector<std::string> urls;
    std::optional<std::string> file, bag;
    std::optional<std::string> inputFile; // -i: a file of addresses, "-" standard input
    std::optional<std::string> directory; // -P: the folder of names taken from addresses
    std::optional<std::int32_t> chunk;
    std::optional<std::int32_t> connections; // --connections, -x
    std::int32_t retries = 0;
    std::optional<std::int32_t> connectTimeout, stallTimeout; // seconds
    std::optional<std::string> caFile;
    std::vector<std::string> headers; // "Name: value", checked
    std::optional<std::string> userAgent, referrer, cookieFile, user, checksum;
    std::optional<std::int64_t> rateLimit; // bytes a second; 0: none
    bool askPassword = false, netrc = false;
    bool keepType = false, promptOverwrite = false, onlineCheck = false, resume = false, quiet = false;
    bool verbose = false, help = false, version = false;
    bool contentDisposition = false; // -J: a name the address gave gives way to the reply's

    // Each file is named from its address (several addresses, -i, -P).
    bool namedFromAddress() const { return urls.size() > 1 || inputFile || directory; }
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
    std::optional<std::string> cookieFile; // --load-cookies, found readable
    std::string error; // one line naming the option or variable; empty when usable
};
TransferEnvironment transferEnvironment(const Options& o, const std::function<const char*(const char*)>& lookup);

// "http://...", "ftp://...": a scheme, then "://".
bool looksLikeAddress(const std::string& text);

// The addresses of an address file's text (-i), `source` naming it in an
// error: one a line, blanks at either end dropped, blank lines and "#"
// comments skipped; a line that is no address is an error naming its number.
struct AddressList {
    std::vector<std::string> addresses;
    std::string error;
};
AddressList addressesFromText(std::string_view text, const std::string& source);

// --limit-rate's value in bytes a second: a number, with a fraction or not,
// and k, m or g (either case) for KiB, MiB or GiB, as wget and curl read it;
// 0 is no limit. Nothing for a value that is none, or below a byte a second.
std::optional<std::int64_t> rateValue(std::string_view text);

// What is wrong with a --header value, naming the header but never its
// value (it may be a password); empty when the control would take it.
std::string headerProblem(std::string_view header);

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
