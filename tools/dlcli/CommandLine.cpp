// Parsing dlcli's options with getopt_long, and the texts it prints.
#include "tools/dlcli/CommandLine.h"

#include "downloader/EnvironmentSettings.h"

#include "downloader/Identifiers.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace dl::cli {

const char kUsage[] = "Usage: dlcli [options] URL [FILE]\n"
                      "Downloads URL into FILE with a DownLoad control (Downloader.DownLoad). Without\n"
                      "FILE (or -o) the file is named after the last part of the address's path, or\n"
                      "index.html when there is none. One address at a time: a second argument that\n"
                      "is an address (scheme://) is refused.\n"
                      "\n"
                      "Options:\n"
                      "  -o, --output FILE    write into FILE; '-' writes to standard output\n"
                      "  -c, --continue, --resume\n"
                      "                       continue a partly written FILE with a range request;\n"
                      "                       with no FILE yet, download the whole file\n"
                      "      --retry N        after a failure of the network (a cut, a reset, a\n"
                      "                       timeout, a refused connection) or a server error (5xx),\n"
                      "                       try again up to N times (default 0), waiting 1 s, then\n"
                      "                       2 s, 4 s... up to 60 s; a retry continues what arrived\n"
                      "                       where the server allows it, else fetches the whole file\n"
                      "      --connect-timeout S\n"
                      "                       fail when the server has not connected and sent its\n"
                      "                       reply headers within S seconds (default 60)\n"
                      "      --stall-timeout S\n"
                      "                       fail when no byte of the body came for S seconds\n"
                      "                       (default 60)\n"
                      "      --cacert FILE    trust the CA certificates in FILE (PEM) too\n"
                      "  -J, --content-disposition\n"
                      "                       without FILE, name the file as the reply's\n"
                      "                       Content-Disposition header does, where it names one\n"
                      "      --chunk N        read N bytes per chunk (2 or more; default 1024)\n"
                      "      --keep-type      give FILE the extension of the URL\n"
                      "      --prompt-overwrite\n"
                      "                       ask before replacing an existing FILE (the question\n"
                      "                       needs a terminal on standard input)\n"
                      "      --online-check   test for a network connection first\n"
                      "      --bag FILE       start from the settings saved in a property bag file;\n"
                      "                       the options given here win over it\n"
                      "  -q, --quiet          print nothing but errors\n"
                      "  -v, --verbose        print the control's status texts too, and on a failure\n"
                      "                       its error text and code before the cause\n"
                      "  -V, --version        show the version and that of the HTTP library\n"
                      "  -h, --help           show this text\n"
                      "      --               end of the options\n"
                      "Seconds (S) are whole numbers from 1 to 2147483.\n"
                      "\n"
                      "Standard error shows the progress line (redrawn in place and cut to the width\n"
                      "of a terminal; a line every quarter otherwise), then one line: what was saved,\n"
                      "or why not. Standard output stays empty unless FILE is '-'.\n"
                      "\n"
                      "Exit status (the cause goes to standard error):\n"
                      "  0  the download completed (or, with -c, the file was already complete)\n"
                      "  1  a failure of no other class\n"
                      "  2  usage: a bad option, argument or environment variable, a bag that cannot\n"
                      "     be read, a question to ask with no terminal to ask on\n"
                      "  3  a file or folder that cannot be written or read, standard output closed\n"
                      "     or taking no more\n"
                      "  4  the network: a name that does not resolve, a refused, reset or stalled\n"
                      "     connection, a body cut short\n"
                      "  5  TLS: the server's certificate or the secure connection\n"
                      "  8  the server answered, but not with the file: an error status, a reply\n"
                      "     the control refuses, a wrong range\n"
                      "Ctrl-C, SIGTERM and SIGHUP end dlcli by that signal (130, 143, 129 in a shell)\n"
                      "once what arrived is in FILE; with '-o -' at once, saying how many bytes\n"
                      "reached standard output.\n"
                      "\n"
                      "Environment: DOWNLOADER_CA_FILE (as --cacert), DOWNLOADER_HEADER_TIMEOUT (as\n"
                      "--connect-timeout), DOWNLOADER_STALL_TIMEOUT (as --stall-timeout); the options\n"
                      "win over them. DL_REGISTRY_FILE (component registry), http_proxy (lower case\n"
                      "only), https_proxy, all_proxy and no_proxy (either case).\n";

namespace {

enum : int {
    kChunkOpt = 1000,
    kKeepTypeOpt,
    kPromptOpt,
    kOnlineOpt,
    kBagOpt,
    kRetryOpt,
    kConnectTimeoutOpt,
    kStallTimeoutOpt,
    kCaCertOpt,
    kContentDispositionOpt
};

const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"resume", no_argument, nullptr, 'c'},
    {"continue", no_argument, nullptr, 'c'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {"chunk", required_argument, nullptr, kChunkOpt},
    {"keep-type", no_argument, nullptr, kKeepTypeOpt},
    {"prompt-overwrite", no_argument, nullptr, kPromptOpt},
    {"online-check", no_argument, nullptr, kOnlineOpt},
    {"bag", required_argument, nullptr, kBagOpt},
    {"retry", required_argument, nullptr, kRetryOpt},
    {"connect-timeout", required_argument, nullptr, kConnectTimeoutOpt},
    {"stall-timeout", required_argument, nullptr, kStallTimeoutOpt},
    {"cacert", required_argument, nullptr, kCaCertOpt},
    {"content-disposition", no_argument, nullptr, kContentDispositionOpt},
    {nullptr, 0, nullptr, 0},
};

std::optional<std::int32_t> wholeNumber(const char* text, long long least, long long most)
{
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (!*text || *end || errno == ERANGE || v < least || v > most)
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

std::optional<std::int32_t> chunkValue(const char* text) { return wholeNumber(text, 2, 2147483647LL); }

// As the control reads them: only digits, so that "0.5" or " 5" is an error
// here, before anything connects.
std::optional<std::int32_t> secondsValue(const char* text) { return env::timeoutSeconds(text); }
std::string secondsNeeded(const std::string& what, const char* text)
{
    return what + " needs a whole number of seconds from 1 to " + std::to_string(env::kMostTimeoutSeconds) + ", not '" +
           text + "'";
}

// A CA file the transfer could read; the reason when not. Opened without
// waiting, so a FIFO cannot hold the check.
std::string unreadableFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? std::string() : "not a regular file";
}

} // namespace

ParseResult parseCommandLine(int argc, char** argv)
{
    ParseResult r;
    Options& o = r.options;
    auto fail = [&](std::string what) {
        r.error = std::move(what);
        return r;
    };
    ::opterr = 0;
    ::optind = 0; // a fresh scan (GNU), also when called twice
    int c;
    while ((c = ::getopt_long(argc, argv, ":o:cqvVhJ", kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'o':
            if (o.file)
                return fail("FILE given twice");
            o.file = ::optarg;
            break;
        case 'c': o.resume = true; break;
        case 'q': o.quiet = true; break;
        case 'v': o.verbose = true; break;
        case 'V': o.version = true; break;
        case 'h': o.help = true; break;
        case 'J':
        case kContentDispositionOpt: o.contentDisposition = true; break;
        case kChunkOpt:
            o.chunk = chunkValue(::optarg);
            if (!o.chunk)
                return fail(std::string("--chunk needs a whole number from 2 to 2147483647, not '") + ::optarg + "'");
            break;
        case kKeepTypeOpt: o.keepType = true; break;
        case kPromptOpt: o.promptOverwrite = true; break;
        case kOnlineOpt: o.onlineCheck = true; break;
        case kBagOpt: o.bag = ::optarg; break;
        case kRetryOpt:
            if (const auto n = wholeNumber(::optarg, 0, 2147483646LL))
                o.retries = *n;
            else
                return fail(std::string("--retry needs a whole number from 0 to 2147483646, not '") + ::optarg + "'");
            break;
        case kConnectTimeoutOpt:
        case kStallTimeoutOpt: {
            const bool connect = c == kConnectTimeoutOpt;
            const auto s = secondsValue(::optarg);
            if (!s)
                return fail(secondsNeeded(connect ? "--connect-timeout" : "--stall-timeout", ::optarg));
            (connect ? o.connectTimeout : o.stallTimeout) = s;
            break;
        }
        case kCaCertOpt:
            if (!*::optarg)
                return fail("--cacert needs a file");
            o.caFile = ::optarg;
            break;
        case ':': return fail(std::string("option '") + argv[::optind - 1] + "' needs a value");
        default:
            if (::optopt && ::optopt < 256)
                return fail(std::string("unknown option '-") + static_cast<char>(::optopt) + "'");
            return fail(std::string("unknown option '") + argv[::optind - 1] + "'");
        }
    }
    if (o.help || o.version)
        return r;
    std::vector<std::string> rest(argv + ::optind, argv + argc);
    if (!rest.empty())
        o.url = rest[0];
    if (rest.size() >= 2) {
        if (looksLikeAddress(rest[1]))
            return fail("one address at a time; the second argument names the file");
        if (o.file)
            return fail("FILE given twice (-o and '" + rest[1] + "')");
        o.file = rest[1];
    }
    if (rest.size() > 2)
        return fail("too many arguments, from '" + rest[2] + "' on");
    if (o.url && o.url->empty())
        return fail("the address is empty");
    if (o.file && o.file->empty())
        return fail("FILE is empty");
    if (!o.url && !o.bag)
        return fail("no address given");
    return r;
}

TransferEnvironment transferEnvironment(const Options& o, const std::function<const char*(const char*)>& lookup)
{
    TransferEnvironment t;
    // Empty is unset, as the control reads the variables.
    auto from = [&](const char* name) -> std::optional<std::string> {
        const char* v = lookup(name);
        return v && *v ? std::optional<std::string>(v) : std::nullopt;
    };
    t.headerTimeout = o.connectTimeout ? std::to_string(*o.connectTimeout) : from(env::kHeaderTimeout);
    t.stallTimeout = o.stallTimeout ? std::to_string(*o.stallTimeout) : from(env::kStallTimeout);
    t.caFile = o.caFile ? o.caFile : from(env::kCaFile);
    // The options were checked as they were parsed: what is wrong here came from the environment.
    for (const auto& [value, name] :
         {std::pair{&t.headerTimeout, env::kHeaderTimeout}, std::pair{&t.stallTimeout, env::kStallTimeout}}) {
        if (*value && !secondsValue((*value)->c_str())) {
            t.error = secondsNeeded(name, (*value)->c_str());
            return t;
        }
    }
    if (t.caFile)
        if (const std::string why = unreadableFile(*t.caFile); !why.empty())
            t.error = std::string(o.caFile ? "--cacert" : env::kCaFile) + ": cannot read " + *t.caFile + ": " + why;
    return t;
}

bool looksLikeAddress(const std::string& text)
{
    const auto colon = text.find("://");
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

std::int32_t retryDelaySeconds(std::int32_t attempt)
{
    std::int32_t s = 1;
    for (std::int32_t i = 2; i < attempt && s < 60; ++i)
        s *= 2;
    return std::min(s, 60);
}

bool worthRetrying(std::int32_t errorKind, std::int32_t status, const std::string& cause)
{
    if (errorKind == ids::error_kind::kNetwork)
        return true;
    if (errorKind != ids::error_kind::kReply)
        return false;
    if (status != 0)
        return status >= 500 && status <= 599;
    // "HTTP 503 Service Unavailable", as the control words a status it refuses.
    return cause.size() >= 8 && cause.starts_with("HTTP 5") && std::isdigit(static_cast<unsigned char>(cause[6])) &&
           std::isdigit(static_cast<unsigned char>(cause[7])) && (cause.size() == 8 || cause[8] == ' ');
}

std::string fitToWidth(std::string line, int columns)
{
    if (columns > 1 && line.size() > static_cast<std::size_t>(columns - 1))
        line.resize(static_cast<std::size_t>(columns - 1));
    return line;
}

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%20" and the like decoded, where that leaves a plain name: no folder
// part, no control character (wget's rule for what it restores).
std::string decodedName(const std::string& name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%' && i + 2 < name.size() && hexDigit(name[i + 1]) >= 0 && hexDigit(name[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexDigit(name[i + 1]) * 16 + hexDigit(name[i + 2])));
            i += 2;
        } else {
            out.push_back(name[i]);
        }
    }
    const bool plain =
        out != "." && out != ".." && out.find_first_of("/\\") == std::string::npos &&
        std::none_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    return plain ? out : name;
}

} // namespace

std::string fileNameFromUrl(const std::string& url)
{
    std::string path = url;
    if (const auto scheme = path.find("://"); scheme != std::string::npos) {
        const auto slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? std::string() : path.substr(slash);
    }
    path = path.substr(0, path.find_first_of("?#"));
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == "..")
        return "index.html";
    return decodedName(name);
}

int exitStatusForErrorKind(std::int32_t kind)
{
    switch (kind) {
    case ids::error_kind::kFile: return exit_status::kFile;
    case ids::error_kind::kNetwork: return exit_status::kNetwork;
    case ids::error_kind::kTls: return exit_status::kTls;
    case ids::error_kind::kReply: return exit_status::kServer;
    default: return exit_status::kFailed;
    }
}

std::string humanBytes(double bytes)
{
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char buf[32];
    if (unit == 0)
        std::snprintf(buf, sizeof buf, "%.0f B", bytes);
    else
        std::snprintf(buf, sizeof buf, "%.1f %s", bytes, kUnits[unit]);
    return buf;
}

std::string humanSeconds(double seconds)
{
    const long long s = std::llround(std::max(seconds, 0.0));
    char buf[32];
    if (s < 60)
        std::snprintf(buf, sizeof buf, "%llds", s);
    else if (s < 3600)
        std::snprintf(buf, sizeof buf, "%lldm%02llds", s / 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lldh%02lldm", s / 3600, s % 3600 / 60);
    return buf;
}

} // namespace dl::cli
