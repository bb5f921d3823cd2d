// Parsing dlcli's options with getopt_long, and the texts it prints.
#include "tools/dlcli/CommandLine.h"

#include "control/Identifiers.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace dl::cli {

const char kUsage[] = "Usage: dlcli [options] URL [FILE]\n"
                      "Downloads URL into FILE with a DownLoad control (Downloader.DownLoad). Without\n"
                      "FILE (or -o) the file is named after the last part of the address's path, or\n"
                      "index.html when there is none.\n"
                      "\n"
                      "Options:\n"
                      "  -o, --output FILE    write into FILE; '-' writes to standard output\n"
                      "  -c, --resume         continue a partly written FILE with a range request\n"
                      "      --chunk N        read N bytes per chunk (2 or more; default 1024)\n"
                      "      --keep-type      give FILE the extension of the URL\n"
                      "      --prompt-overwrite\n"
                      "                       ask before replacing an existing FILE (the question\n"
                      "                       needs a terminal on standard input)\n"
                      "      --online-check   test for a network connection first\n"
                      "      --bag FILE       start from the settings saved in a property bag file;\n"
                      "                       the options given here win over it\n"
                      "  -q, --quiet          print nothing but errors\n"
                      "  -V, --version        show the version and that of the HTTP library\n"
                      "  -h, --help           show this text\n"
                      "      --               end of the options\n"
                      "\n"
                      "Progress and status go to standard error; standard output stays empty unless\n"
                      "FILE is '-'.\n"
                      "\n"
                      "Exit status (the error, its code and its cause go to standard error):\n"
                      "  0  the download completed (or, with -c, the file was already complete)\n"
                      "  1  a failure of no other class\n"
                      "  2  usage: a bad option or argument, a bag that cannot be read, a question\n"
                      "     to ask with no terminal to ask on\n"
                      "  3  a file or folder that cannot be written or read\n"
                      "  4  the network: a name that does not resolve, a refused, reset or stalled\n"
                      "     connection, a body cut short\n"
                      "  5  TLS: the server's certificate or the secure connection\n"
                      "  8  the server answered, but not with the file: an error status, a reply\n"
                      "     the control refuses, a wrong range\n"
                      "Ctrl-C, SIGTERM and SIGHUP end dlcli by that signal (130, 143, 129 in a shell)\n"
                      "once what arrived is in FILE.\n"
                      "\n"
                      "Environment: DOWNLOADER_CA_FILE (extra CA certificates), DOWNLOADER_HEADER_TIMEOUT\n"
                      "and DOWNLOADER_STALL_TIMEOUT (seconds), DL_REGISTRY_FILE (component registry),\n"
                      "http_proxy (lower case only), https_proxy, all_proxy and no_proxy (either case).\n";

namespace {

enum : int { kChunkOpt = 1000, kKeepTypeOpt, kPromptOpt, kOnlineOpt, kBagOpt };

const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"resume", no_argument, nullptr, 'c'},
    {"continue", no_argument, nullptr, 'c'},
    {"quiet", no_argument, nullptr, 'q'},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {"chunk", required_argument, nullptr, kChunkOpt},
    {"keep-type", no_argument, nullptr, kKeepTypeOpt},
    {"prompt-overwrite", no_argument, nullptr, kPromptOpt},
    {"online-check", no_argument, nullptr, kOnlineOpt},
    {"bag", required_argument, nullptr, kBagOpt},
    {nullptr, 0, nullptr, 0},
};

std::optional<std::int32_t> chunkValue(const char* text)
{
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (!*text || *end || errno == ERANGE || v < 2 || v > 2147483647LL)
        return std::nullopt;
    return static_cast<std::int32_t>(v);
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
    while ((c = ::getopt_long(argc, argv, ":o:cqVh", kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'o':
            if (o.file)
                return fail("FILE given twice");
            o.file = ::optarg;
            break;
        case 'c': o.resume = true; break;
        case 'q': o.quiet = true; break;
        case 'V': o.version = true; break;
        case 'h': o.help = true; break;
        case kChunkOpt:
            o.chunk = chunkValue(::optarg);
            if (!o.chunk)
                return fail(std::string("--chunk needs a whole number from 2 to 2147483647, not '") + ::optarg + "'");
            break;
        case kKeepTypeOpt: o.keepType = true; break;
        case kPromptOpt: o.promptOverwrite = true; break;
        case kOnlineOpt: o.onlineCheck = true; break;
        case kBagOpt: o.bag = ::optarg; break;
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
    return name;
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

std::string withoutUserInfo(const std::string& url)
{
    const auto scheme = url.find("://");
    const bool hasScheme = scheme != std::string::npos && scheme < url.find_first_of("/?#");
    const std::size_t start = hasScheme ? scheme + 3 : 0;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const auto at = url.substr(start, end - start).rfind('@');
    if (at == std::string::npos)
        return url;
    return url.substr(0, start) + url.substr(start + at + 1);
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
