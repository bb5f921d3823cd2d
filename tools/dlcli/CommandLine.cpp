// Parsing dlcli's options with getopt_long, and the texts it prints.
#include "tools/dlcli/CommandLine.h"

#include "downloader/ContentDisposition.h"
#include "downloader/EnvironmentSettings.h"

#include "downloader/Identifiers.h"
#include "downloader/RequestFields.h"
#include "downloader/Text.h"
#include "platform/runtime/AsciiHttp.h"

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

// The command line becomes an Options value here, and the small rules around a transfer are kept
// beside it: timeouts, address lists, rates, retries, file names, exit codes and the printed
// figures. parseCommandLine() checks each value as getopt_long delivers it, then sorts the
// remaining arguments, then looks at the combinations, and stops at the first problem with its
// text in error. transferEnvironment() needs the finished options, because they win over the
// environment. The ranges written in this text are repeated in the checks below, so a change to
// one must reach the other.
const char kUsage[] = "Usage: dlcli [options] URL [FILE]\n"
                      "       dlcli [options] URL URL...\n"
                      "       dlcli [options] -i LIST [URL...]\n"
                      "Downloads URL into FILE with a DownLoad control (Downloader.DownLoad). Without\n"
                      "FILE (or -o) the file is named after the last part of the address's path, or\n"
                      "index.html when there is none. When every argument is an address (scheme://),\n"
                      "and with -i, the addresses are downloaded one after the other, each into a file\n"
                      "named from its address, with every option applying to each.\n"
                      "\n"
                      "Options:\n"
                      "  -o, --output FILE    write into FILE; '-' writes to standard output (one\n"
                      "                       address only)\n"
                      "  -i, --input-file LIST\n"
                      "                       download the addresses in LIST ('-': standard input),\n"
                      "                       one a line; blank lines and '#' comments are skipped\n"
                      "  -P, --directory-prefix DIR, --output-dir DIR\n"
                      "                       put the files named from their addresses in DIR, made\n"
                      "                       when missing\n"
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
                      "      --header 'NAME: VALUE'\n"
                      "                       send this header too (repeatable); not Host, Range,\n"
                      "                       Cookie or another that dlcli sets itself\n"
                      "  -U, --user-agent TEXT\n"
                      "                       send TEXT as the User-Agent (default Downloader/" DL_VERSION ")\n"
                      "      --referer URL    send URL as the Referer\n"
                      "      --load-cookies FILE\n"
                      "                       send the cookies of FILE (the Netscape format that wget,\n"
                      "                       curl and browsers' export write), each only to its own\n"
                      "                       host and path\n"
                      "      --user USER      sign in as USER (HTTP Basic), with the password that\n"
                      "                       --ask-password or --netrc gives; a password is never\n"
                      "                       taken on the command line\n"
                      "      --ask-password   ask for the password on the terminal, without echo\n"
                      "      --netrc          sign in as ~/.netrc says for the address's host\n"
                      "      --limit-rate RATE\n"
                      "                       take at most RATE bytes a second, from the first: 500k,\n"
                      "                       2m, 1.5m (k, m, g: KiB, MiB, GiB; 0: no limit)\n"
                      "      --checksum TYPE=HEX\n"
                      "                       save the file only when it has this digest (sha-1,\n"
                      "                       sha-224, sha-256, sha-384, sha-512); otherwise fail,\n"
                      "                       leaving an earlier copy as it was\n"
                      "      --chunk N        read N bytes per chunk (2 or more; default 1024)\n"
                      "  -x, --connections N  fetch the file over up to N connections at once (1 to\n"
                      "                       16; default 1), where the server shows every piece to\n"
                      "                       be of one version (a length, Accept-Ranges: bytes and\n"
                      "                       a strong ETag or Last-Modified); pieces under 1 MiB\n"
                      "                       are not split off\n"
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
                      "of a terminal; a line every quarter otherwise), then one line for each\n"
                      "address: what was saved, or why not. Standard output stays empty unless FILE\n"
                      "is '-'.\n"
                      "\n"
                      "Exit status (the cause goes to standard error):\n"
                      "  0  the download completed (or, with -c, the file was already complete)\n"
                      "  1  a failure of no other class, a checksum that does not match\n"
                      "  2  usage: a bad option, argument or environment variable, a bag that cannot\n"
                      "     be read, a question to ask with no terminal to ask on\n"
                      "  3  a file or folder that cannot be written or read, standard output closed\n"
                      "     or taking no more\n"
                      "  4  the network: a name that does not resolve, a refused, reset or stalled\n"
                      "     connection, a body cut short\n"
                      "  5  TLS: the server's certificate or the secure connection\n"
                      "  8  the server answered, but not with the file: an error status, a reply\n"
                      "     the control refuses, a wrong range\n"
                      "With several addresses, as with wget: of the statuses other than 0 and 1 the\n"
                      "lowest wins, then 1, then 0.\n"
                      "Ctrl-C, SIGTERM and SIGHUP end dlcli by that signal (130, 143, 129 in a shell)\n"
                      "once what arrived is in FILE; with '-o -' at once, saying how many bytes\n"
                      "reached standard output.\n"
                      "\n"
                      "Environment: DOWNLOADER_CA_FILE (as --cacert), DOWNLOADER_HEADER_TIMEOUT (as\n"
                      "--connect-timeout), DOWNLOADER_STALL_TIMEOUT (as --stall-timeout); the options\n"
                      "win over them. DL_REGISTRY_FILE (component registry), http_proxy (lower case\n"
                      "only), https_proxy, all_proxy and no_proxy (either case).\n";

namespace {

// Options without a letter count from 1000, above every character, so that none can be mistaken
// for a short option in the switch. kConnectionsOpt is 'x' itself, which brings -x and
// --connections to the same case. A new value belongs before it, since one after it would count on
// from 'x'.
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
    kHeaderOpt,
    kRefererOpt,
    kLoadCookiesOpt,
    kUserOpt,
    kAskPasswordOpt,
    kNetrcOpt,
    kLimitRateOpt,
    kChecksumOpt,
    kOutputDirOpt,
    kPasswordOpt,
    kContentDispositionOpt,
    kConnectionsOpt = 'x'
};

// getopt_long also takes an unambiguous beginning of a name, so a new entry can make an
// abbreviation in use ambiguous. The password entries have an optional value so that both
// "--password" and "--password=..." reach the refusal. The entry of zeros ends the table.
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
    {"input-file", required_argument, nullptr, 'i'},
    {"directory-prefix", required_argument, nullptr, 'P'},
    {"output-dir", required_argument, nullptr, kOutputDirOpt},
    {"header", required_argument, nullptr, kHeaderOpt},
    {"user-agent", required_argument, nullptr, 'U'},
    {"referer", required_argument, nullptr, kRefererOpt},
    {"load-cookies", required_argument, nullptr, kLoadCookiesOpt},
    {"user", required_argument, nullptr, kUserOpt},
    {"ask-password", no_argument, nullptr, kAskPasswordOpt},
    {"netrc", no_argument, nullptr, kNetrcOpt},
    {"limit-rate", required_argument, nullptr, kLimitRateOpt},
    {"checksum", required_argument, nullptr, kChecksumOpt},
    // wget's spellings of a password on the command line, refused without their value.
    {"password", optional_argument, nullptr, kPasswordOpt},
    {"http-password", optional_argument, nullptr, kPasswordOpt},
    {"connections", required_argument, nullptr, kConnectionsOpt},
    {"content-disposition", no_argument, nullptr, kContentDispositionOpt},
    {nullptr, 0, nullptr, 0},
};

// Gives the number when the whole text is one within least and most, and nothing otherwise.
std::optional<std::int32_t> wholeNumber(const char* text, long long least, long long most)
{
    // strtoll reports an overflow through errno and does not clear it on success, so an old ERANGE
    // would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // An empty text converts to 0 without an error and has to be caught by itself. *end is the
    // first character not used: for "12k" it is the k, and the text is refused.
    if (!*text || *end || errno == ERANGE || v < least || v > most)
        return std::nullopt;
    // The callers' bounds all lie within 32 bits, so the cast loses nothing.
    return static_cast<std::int32_t>(v);
}

std::optional<std::int32_t> chunkValue(const char* text) { return wholeNumber(text, 2, 2147483647LL); }

// As the control reads them: only digits, so that "0.5" or " 5" is an error
// here, before anything connects.
std::optional<std::int32_t> secondsValue(const char* text) { return env::timeoutSeconds(text); }
// what is the option or the environment variable at fault, so that both sources give the same
// message.
std::string secondsNeeded(const std::string& what, const char* text)
{
    return what + " needs a whole number of seconds from 1 to " + std::to_string(env::kMostTimeoutSeconds) + ", not '" +
           text + "'";
}

// A CA file the transfer could read; the reason when not. Opened without
// waiting, so a FIFO cannot hold the check.
std::string unreadableFile(const std::string& path)
{
    // An empty result means the file can be read; anything else is the reason to print.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    // A folder can be opened for reading too, so the open alone proves too little. fstat asks
    // about the file just opened, not about whatever the path names a moment later.
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? std::string() : "not a regular file";
}

// An option as given, without what follows "=".
std::string optionName(const char* arg)
{
    // Without an "=" find() gives npos, which substr() takes as "to the end", so the argument
    // stays whole.
    return printable(std::string_view(arg).substr(0, std::string_view(arg).find('=')));
}

// Text a header can carry: no control character (a tab aside), nothing
// beyond Latin-1 once read as UTF-8, as the control takes it.
bool isHeaderText(std::string_view text)
{
    // Judged by character and not by byte: an e with an acute accent is U+00E9 and passes, while
    // the euro sign, U+20AC, does not.
    const std::u16string wide = fromUtf8(text);
    return std::all_of(wide.begin(), wide.end(),
                       [](char16_t ch) { return ch == u'\t' || (ch >= 0x20 && ch != 0x7F && ch <= 0xFF); });
}

// The arguments after the options: URL [FILE], or addresses alone.
std::optional<std::string> settleArguments(std::vector<std::string> rest, Options& o)
{
    // The first argument that is no address, kept for the messages; it is read only in branches
    // where there is one.
    const auto notAnAddress =
        std::find_if(rest.begin(), rest.end(), [](const std::string& a) { return !looksLikeAddress(a); });
    // True for no arguments at all as well; the missing address is then caught at the end.
    const bool allAddresses = notAnAddress == rest.end();
    if (o.inputFile && !allAddresses)
        return "with -i every argument is an address, and '" + *notAnAddress +
               "' is none: the files are named from their addresses";
    // A lone argument is taken as the address whatever it looks like, since there is nothing to
    // tell it from.
    if (allAddresses || rest.size() == 1) {
        o.urls = std::move(rest);
    } else if (looksLikeAddress(rest[1])) {
        return "'" + *notAnAddress + "' is not an address: several addresses are each named from their own";
    } else if (rest.size() > 2) {
        return "too many arguments, from '" + rest[2] + "' on";
    } else {
        if (o.file)
            return "FILE given twice (-o and '" + rest[1] + "')";
        o.file = rest[1];
        o.urls = {rest[0]};
    }
    // An empty argument gets this far when it stands alone or before FILE, because neither of
    // those is tested for looking like an address.
    if (std::any_of(o.urls.begin(), o.urls.end(), [](const std::string& u) { return u.empty(); }))
        return std::string("the address is empty");
    if (o.file && o.file->empty())
        return std::string("FILE is empty");
    // With --bag or -i a missing address is no error here.
    if (o.urls.empty() && !o.bag && !o.inputFile)
        return std::string("no address given");
    return std::nullopt;
}

// Options that do not go together.
std::optional<std::string> settleCombinations(const Options& o)
{
    if (o.file && (o.urls.size() > 1 || o.inputFile))
        return std::string("FILE (-o) names the file of one address; several are each named from their own (-P DIR "
                           "puts them in DIR)");
    if (o.file && o.directory)
        return std::string("-P (--output-dir) is the folder of names taken from addresses; FILE (-o) names its "
                           "own folder");
    if (o.askPassword && !o.user)
        return std::string("--ask-password needs --user, the name to sign in as");
    // --netrc alone is allowed, with or without --user; a user name with no source for the
    // password is not.
    if (o.user && !o.askPassword && !o.netrc)
        return std::string("--user needs --ask-password, which asks for the password on the terminal, or --netrc");
    if (o.askPassword && o.inputFile && *o.inputFile == "-")
        return std::string("--ask-password asks on the terminal, while -i - reads standard input: give -i a file");
    if (o.promptOverwrite && o.inputFile && *o.inputFile == "-")
        return std::string("--prompt-overwrite asks on standard input, which -i - reads: give -i a file");
    return std::nullopt;
}

} // namespace

// An error text in the result means that the options must not be used, though those read before
// the problem are still in it.
ParseResult parseCommandLine(int argc, char** argv)
{
    ParseResult r;
    Options& o = r.options;
    // Captures r by reference and returns a copy, so that a check can report and leave in one
    // statement.
    auto fail = [&](std::string what) {
        r.error = std::move(what);
        return r;
    };
    ::opterr = 0;
    ::optind = 0; // a fresh scan (GNU), also when called twice
    int c;
    // The leading colon makes getopt_long return ':' for a missing value, apart from '?' for an
    // unknown option. With opterr at 0 it prints nothing itself, so the messages below are the
    // ones shown.
    while ((c = ::getopt_long(argc, argv, ":o:cqvVhJi:P:U:x:", kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'o':
            // -o and -i are refused when repeated. The other options with a value keep the last
            // one given, except --header, which collects them.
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
            // Tested for being present, not for its value, as with the other optional numbers
            // here.
            o.chunk = chunkValue(::optarg);
            if (!o.chunk)
                return fail(std::string("--chunk needs a whole number from 2 to 2147483647, not '") + ::optarg + "'");
            break;
        case kConnectionsOpt:
            o.connections = wholeNumber(::optarg, 1, 16);
            if (!o.connections)
                return fail(std::string("--connections needs a whole number from 1 to 16, not '") + ::optarg + "'");
            break;
        case kKeepTypeOpt: o.keepType = true; break;
        case kPromptOpt: o.promptOverwrite = true; break;
        case kOnlineOpt: o.onlineCheck = true; break;
        case kBagOpt: o.bag = ::optarg; break;
        case kRetryOpt:
            // The limit is one below the largest 32-bit number, so the retries and the first
            // attempt together still fit an std::int32_t.
            if (const auto n = wholeNumber(::optarg, 0, 2147483646LL))
                o.retries = *n;
            else
                return fail(std::string("--retry needs a whole number from 0 to 2147483646, not '") + ::optarg + "'");
            break;
        case kConnectTimeoutOpt:
        case kStallTimeoutOpt: {
            // Both timeouts follow the same rule; only the name in the message and the field that
            // is set depend on the option.
            const bool connect = c == kConnectTimeoutOpt;
            const auto s = secondsValue(::optarg);
            if (!s)
                return fail(secondsNeeded(connect ? "--connect-timeout" : "--stall-timeout", ::optarg));
            (connect ? o.connectTimeout : o.stallTimeout) = s;
            break;
        }
        case kCaCertOpt:
            // "--cacert=" arrives as an empty value. The file itself is not opened until
            // transferEnvironment(), which checks one from the environment in the same way.
            if (!*::optarg)
                return fail("--cacert needs a file");
            o.caFile = ::optarg;
            break;
        case 'i':
            if (!*::optarg)
                return fail("-i needs a file of addresses ('-': standard input)");
            if (o.inputFile)
                return fail("-i given twice");
            o.inputFile = ::optarg;
            break;
        case 'P':
        case kOutputDirOpt:
            if (!*::optarg)
                return fail(std::string(c == 'P' ? "-P" : "--output-dir") + " needs a folder");
            o.directory = ::optarg;
            break;
        case kHeaderOpt:
            // The reason comes back as a finished message; a header without a problem is stored as
            // it was typed.
            if (const std::string why = headerProblem(::optarg); !why.empty())
                return fail(why);
            o.headers.emplace_back(::optarg);
            break;
        case 'U':
        case kRefererOpt: {
            const char* name = c == 'U' ? "--user-agent" : "--referer";
            if (!*::optarg)
                return fail(std::string(name) + " needs a text");
            // A line break would end the header and begin another, so it is refused along with the
            // other control characters.
            if (!isHeaderText(::optarg))
                return fail(std::string(name) + " holds a character a header cannot carry (a control character, or "
                                                "one beyond Latin-1)");
            (c == 'U' ? o.userAgent : o.referrer) = ::optarg;
            break;
        }
        case kLoadCookiesOpt:
            if (!*::optarg)
                return fail("--load-cookies needs a file");
            o.cookieFile = ::optarg;
            break;
        case kUserOpt: {
            // Never echoed: a "user:password" pasted here is a password.
            const std::string_view user = ::optarg;
            // HTTP Basic also separates the name from the password at the first colon, so a name
            // that holds one could not be sent.
            if (user.find(':') != std::string_view::npos)
                return fail("--user takes the user name alone: a password is never taken on the command line, "
                            "where other users can read it (--ask-password asks for it)");
            if (user.empty())
                return fail("--user needs a user name");
            o.user = ::optarg;
            break;
        }
        case kPasswordOpt:
            return fail("a password is never taken on the command line, where other users can read it: "
                        "--ask-password asks for it on the terminal, --netrc reads it from ~/.netrc");
        case kAskPasswordOpt: o.askPassword = true; break;
        case kNetrcOpt: o.netrc = true; break;
        case kLimitRateOpt:
            // 0 is a valid result meaning no limit; only a missing result is an error.
            o.rateLimit = rateValue(::optarg);
            if (!o.rateLimit)
                return fail(std::string("--limit-rate needs bytes a second, with k, m or g for KiB, MiB or GiB "
                                        "(500k, 2m; 0: no limit), not '") +
                            printable(::optarg) + "'");
            break;
        case kChecksumOpt:
            // Parsed here just to refuse a wrong one before anything is downloaded; the options
            // keep the text and not the digest.
            if (const fields::ParsedChecksum parsed = fields::parseChecksum(::optarg); !parsed.expected)
                return fail(std::string("--checksum '") + printable(::optarg) + "' " + parsed.problem);
            o.checksum = ::optarg;
            break;
        // optind has already moved past the option that lacks its value, so the one before it is
        // meant. For "-qo" at the end of the line the message names the whole group.
        case ':': return fail(std::string("option '") + optionName(argv[::optind - 1]) + "' needs a value");
        default:
            // optopt holds the letter of an unknown short option and is 0 for an unknown long one.
            // The bound keeps out the values from 1000 on, which are no characters.
            if (::optopt && ::optopt < 256)
                return fail(std::string("unknown option '-") + static_cast<char>(::optopt) + "'");
            // Without what follows "=": it may be a value not meant for the screen.
            return fail(std::string("unknown option '") + optionName(argv[::optind - 1]) + "'");
        }
    }
    // Neither needs an address, so the checks below are left out. The options were all scanned by
    // now, so "--help --bogus" is still an error.
    if (o.help || o.version)
        return r;
    // getopt_long moves arguments that are no options behind the others as it scans, so options
    // may also follow the URL; from optind on only the arguments are left.
    if (const auto problem = settleArguments(std::vector<std::string>(argv + ::optind, argv + argc), o))
        return fail(*problem);
    if (const auto problem = settleCombinations(o))
        return fail(*problem);
    return r;
}

// Each setting comes from its option, else from its variable, else it stays unset. The variables
// are read through lookup, so a caller can supply them without changing the process's environment.
TransferEnvironment transferEnvironment(const Options& o, const std::function<const char*(const char*)>& lookup)
{
    TransferEnvironment t;
    // Empty is unset, as the control reads the variables.
    auto from = [&](const char* name) -> std::optional<std::string> {
        const char* v = lookup(name);
        return v && *v ? std::optional<std::string>(v) : std::nullopt;
    };
    // The choice is made before the checks: with "--stall-timeout 5" a senseless value in the
    // variable is not looked at and gives no error.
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
    // The file may come from either source, and the message names the one that won, so that the
    // user knows which to correct.
    if (t.caFile)
        if (const std::string why = unreadableFile(*t.caFile); !why.empty()) {
            t.error = std::string(o.caFile ? "--cacert" : env::kCaFile) + ": cannot read " + *t.caFile + ": " + why;
            return t;
        }
    // Cookies have no variable to fall back on. The path is handed over only once the file has
    // proved readable.
    if (o.cookieFile) {
        if (const std::string why = unreadableFile(*o.cookieFile); !why.empty())
            t.error = "--load-cookies: cannot read " + *o.cookieFile + ": " + why;
        else
            t.cookieFile = o.cookieFile;
    }
    return t;
}

int combinedExitStatus(int sofar, int next)
{
    // The order is 0, then 1, then the rest with the lowest on top: 4 ranks 996 and 8 ranks 992.
    // So 8 followed by 4 gives 4, and 4 followed by 1 stays 4. The order of the downloads does not
    // change the result.
    const auto rank = [](int status) { return status == 0 ? 0 : status == 1 ? 1 : 1000 - status; };
    return rank(next) > rank(sofar) ? next : sofar;
}

// When error is set, addresses still holds those found before the bad line, so the caller has to
// look at error first.
AddressList addressesFromText(std::string_view text, const std::string& source)
{
    AddressList list;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Moved on before the line is judged, so that skipping a line cannot repeat it. A last
        // line without a line break is read like the others.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Skipped lines count too, so that the number in a message is the line's place in the
        // source.
        ++number;
        line = ascii::trimSpace(line);
        if (line.empty() || line.front() == '#')
            continue;
        // A zero byte would end the address early wherever it is passed on as a C string.
        if (line.find('\0') != std::string_view::npos || !looksLikeAddress(std::string(line))) {
            list.error = source + " line " + std::to_string(number) + ": '" + printable(line) +
                         "' is not an address (scheme://...)";
            return list;
        }
        list.addresses.emplace_back(line);
    }
    // A list of nothing but blank lines and comments is an error too, not a run with nothing to
    // do.
    if (list.addresses.empty())
        list.error = "no address in " + source;
    return list;
}

// Reads digits, an optional fraction and at most one letter: "500k" gives 512000, and "1.5m" gives
// 1.5 times 1048576, or 1572864.
std::optional<std::int64_t> rateValue(std::string_view text)
{
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
        ++digits;
    std::size_t end = digits;
    if (end < text.size() && text[end] == '.') {
        ++end;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
    }
    // At least one digit must stand before the point: ".5" is refused, while "5." is read as 5.
    // The length is limited to 24 characters, the letter not counted.
    if (digits == 0 || end > 24)
        return std::nullopt;
    double multiple = 1;
    // Exactly one character is left after the number, so it must be the unit; "2mb" leaves two and
    // is refused below.
    if (end + 1 == text.size()) {
        switch (text[end]) {
        case 'k':
        case 'K': multiple = 1024.0; break;
        case 'm':
        case 'M': multiple = 1024.0 * 1024; break;
        case 'g':
        case 'G': multiple = 1024.0 * 1024 * 1024; break;
        default: return std::nullopt;
        }
    } else if (end != text.size()) {
        return std::nullopt;
    }
    // strtod needs a terminated text, which a string_view does not promise, hence the copy without
    // its unit.
    const double rate = std::strtod(std::string(text.substr(0, end)).c_str(), nullptr) * multiple;
    // The bound also keeps the figure well inside 64 bits, so that llround cannot overflow.
    if (!(rate < 1e15))
        return std::nullopt; // past a petabyte a second: no limit meant
    // Rounds to the nearest byte, halves upwards: 0.5 becomes 1 and is accepted, while 0.4 becomes
    // 0 and is refused, as 0 would lift the limit.
    const auto bytes = static_cast<std::int64_t>(std::llround(rate));
    if (bytes == 0 && rate != 0)
        return std::nullopt; // less than a byte a second, which would be no limit at all
    return bytes;
}

// Returns the message for the first problem, or an empty text for a header that can be sent. The
// value is not repeated in the messages, and the name appears only after its characters have been
// checked.
std::string headerProblem(std::string_view header)
{
    if (header.find_first_of("\r\n") != std::string_view::npos)
        return "--header holds a line break: give each header a --header of its own";
    const std::size_t colon = header.find(':');
    // Without a colon this is the whole text, which the next condition refuses.
    const std::string_view name = header.substr(0, colon);
    if (colon == std::string_view::npos || name.empty() ||
        !std::all_of(name.begin(), name.end(), fields::isTokenCharacter<char>))
        return "--header needs 'Name: value', a header's name, a colon and its value";
    // The comparison with "Cookie" uses the spelling that ownedHeader() returns and not the one
    // typed.
    if (const std::string_view owned = fields::ownedHeader(name); !owned.empty())
        return "--header names " + std::string(owned) + ", which " +
               (owned == "Cookie" ? std::string("goes in --load-cookies, so that each cookie is sent only to its own "
                                                "host")
                                  : std::string("dlcli sets itself"));
    // Everything after the first colon is the value, so it may hold colons itself; an empty one
    // passes.
    if (!isHeaderText(header.substr(colon + 1)))
        return "--header " + std::string(name) +
               " holds a character a header cannot carry (a control character, or one beyond Latin-1)";
    return {};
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

// Attempts 1 and 2 give 1 second, 3 gives 2, 4 gives 4 and 7 gives 32; from 8 on the doubled 64 is
// cut to 60. The loop stops once s has reached 60, so a high attempt number cannot overflow it.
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
    // Failures of the other kinds, such as a file that cannot be written or a certificate, are not
    // tried again.
    if (errorKind != ids::error_kind::kReply)
        return false;
    // A known status decides alone: 503 is tried again, 404 is not. At 0 the text below is read
    // instead, where two more digits and then a blank or the end must follow "HTTP 5", so "HTTP
    // 5031" does not count.
    if (status != 0)
        return status >= 500 && status <= 599;
    // "HTTP 503 Service Unavailable", as the control words a status it refuses.
    return cause.size() >= 8 && cause.starts_with("HTTP 5") && std::isdigit(static_cast<unsigned char>(cause[6])) &&
           std::isdigit(static_cast<unsigned char>(cause[7])) && (cause.size() == 8 || cause[8] == ' ');
}

// One column stays free, because a terminal may wrap after its last one and the line could then
// not be redrawn in place: 80 columns leave 79 characters. A width of 1 or less leaves the line
// uncut. The count is in bytes.
std::string fitToWidth(std::string line, int columns)
{
    if (columns > 1 && line.size() > static_cast<std::size_t>(columns - 1))
        line.resize(static_cast<std::size_t>(columns - 1));
    return line;
}

namespace {

// "%20" and the like decoded, where that leaves a plain name: no folder
// part, no control character (wget's rule for what it restores).
std::string decodedName(const std::string& name)
{
    // "my%20file.zip" becomes "my file.zip", while "a%2Fb" stays as it is, since its decoded slash
    // would turn the first part into a folder.
    const std::string out = percentDecoded(name);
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
    // The query goes before the last slash is looked for, since it may hold slashes of its own:
    // "/get?f=/a/b" gives "get" and not "b".
    path = path.substr(0, path.find_first_of("?#"));
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    // Tests the name before decoding; an encoded ".." is held back by decodedName(), which then
    // keeps the encoded form.
    if (name.empty() || name == "." || name == "..")
        return "index.html";
    return decodedName(name);
}

// A kind not listed here ends as the general failure, so a new kind needs a line of its own to get
// its own status.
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

// Shows the two largest units: 95 gives "1m35s" and 3725 gives "1h02m", the seconds dropped. A
// negative time counts as 0.
std::string humanSeconds(double seconds)
{
    // Rounded before the form is chosen, so that 59.6 becomes "1m00s" and not "60s".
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
