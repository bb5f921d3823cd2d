// dlcli: downloads one address into a file with a DownLoad control, from a
// script or a terminal, with the option conventions of curl and wget.
#include "downloader/ContentDisposition.h"
#include "downloader/DownLoadClient.h"
#include "downloader/EnvironmentSettings.h"
#include "downloader/Identifiers.h"
#include "platform/runtime/AsciiHttp.h"
#include "downloader/PropertyBag.h"
#include "downloader/Registry.h"
#include "downloader/Text.h"
#include "platform/services/ConsoleServices.h"
#include "platform/services/EndBySignal.h"
#include "platform/services/Files.h"
#include "platform/services/StandardDescriptors.h"
#include "tools/dlcli/CommandLine.h"
#include "tools/dlcli/Interrupts.h"
#include "tools/dlcli/PasswordPrompt.h"
#include "tools/dlcli/ProgressHost.h"
#include "tools/dlcli/StdoutRelay.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

using namespace dl;
using namespace dl::com;
using namespace dl::cli;

namespace {

// The registered library says which version it is and which HTTP library it
// uses; dlcli carries no transfer code of its own.
std::string libraryVersion()
{
    const auto path = serverLibrary(ids::kProgIdDownLoad);
    if (!path)
        return "Downloader.DownLoad is not registered";
    void* lib = dlopen(path->c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!lib)
        return "cannot load " + *path;
    using VersionFn = const char* (*)();
    auto version = reinterpret_cast<VersionFn>(dlsym(lib, "DownloaderVersion"));
    return version ? version() : *path + " gives no version";
}

int usageError(const std::string& what)
{
    std::fprintf(stderr, "dlcli: %s\nTry 'dlcli --help' for more information.\n", what.c_str());
    return exit_status::kUsage;
}

// Nothing there at all, not even a link or a hidden file: "-c" starts the file.
bool nothingAt(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A name taken from the address replaces nothing, as with wget: an existing
// one gets ".1", ".2", ... A name asked for (FILE, -o, a bag's) replaces, and
// -c and --prompt-overwrite mean the name itself.
std::string freeName(const std::string& name, const Options& o)
{
    if (o.resume || o.promptOverwrite || nothingAt(name))
        return name;
    for (int n = 1;; ++n)
        if (const std::string numbered = name + "." + std::to_string(n); nothingAt(numbered))
            return numbered;
}

// What every address of a run shares, settled once before the first.
struct Run {
    std::vector<std::string> addresses; // none: the bag's
    TransferEnvironment transfer; // the timeouts, the CA and cookie files, checked
    std::optional<std::string> password; // as --ask-password got it
};

// What to fetch and where to, from the command line over the bag.
struct Request {
    MemoryPropertyBag bag;
    std::u16string url, file;
    std::string address; // for messages: without user name and password
    std::string fileBytes; // the path the control writes to
    bool toStdout = false;
    bool replyMayName = false; // -J: the reply's Content-Disposition may name the file instead
    const Run* run = nullptr;
};

// The name of the file of `url` when none is asked for: from the address, in
// the -P folder or the current one.
std::string nameFromAddress(const Options& o, const std::u16string& url)
{
    const std::string name = fileNameFromUrl(toUtf8(url));
    return freeName(o.directory ? (std::filesystem::path(*o.directory) / name).string() : name, o);
}

// Reads the bag and settles the address (`url`, else the bag's) and the
// file; an exit status when they cannot be.
std::optional<int> readRequest(const Options& o, const std::string* url, Request& r)
{
    if (o.bag) {
        // What is there but no regular file, the reader names as what it is.
        std::error_code ec;
        if (!std::filesystem::exists(*o.bag, ec) && !ec) {
            std::fprintf(stderr, "dlcli: no property bag file %s\n", o.bag->c_str());
            return exit_status::kUsage;
        }
        try {
            r.bag = loadPropertyBagFile(*o.bag);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "dlcli: %s\n", e.what());
            return exit_status::kUsage;
        }
    }
    // The command line wins over the bag; an address without a file name is
    // named as wget names it.
    if (url)
        r.url = fromUtf8(*url);
    else if (const Variant* v = r.bag.find(u"URL"))
        r.url = v->toText();
    else
        return usageError("no address given");
    // With several addresses, or -P, the bag's one file is none of theirs.
    const Variant* saved = o.namedFromAddress() ? nullptr : r.bag.find(u"SaveLocation");
    if (o.file)
        r.file = fromNativeBytes(*o.file);
    else if (saved)
        r.file = saved->toText();
    else {
        r.file = fromNativeBytes(nameFromAddress(o, r.url));
        r.replyMayName = o.contentDisposition;
    }
    r.address = printable(withoutUserInfo(toUtf8(r.url)));
    r.fileBytes = toNativeBytes(r.file).value_or(toUtf8(r.file));
    r.toStdout = r.file == u"-";
    if (r.toStdout) {
        if (o.resume)
            return usageError("-c cannot continue standard output (-o -)");
        if (o.keepType)
            return usageError("--keep-type cannot rename standard output (-o -)");
    }
    return std::nullopt;
}

// The request settings of the command line, which an older build of the
// control may not take: a checksum or a sign-in it would skip is no download
// as asked. Empty when all were taken; else the first option refused.
std::string setRequestSettings(DownLoadClient& control, const Options& o, const Request& r)
{
    const TransferEnvironment& t = r.run->transfer;
    if (t.headerTimeout)
        control.setHeaderTimeout(*env::timeoutSeconds(*t.headerTimeout));
    if (t.stallTimeout)
        control.setStallTimeout(*env::timeoutSeconds(*t.stallTimeout));
    if (t.caFile)
        control.setCaFile(fromNativeBytes(*t.caFile));
    std::string headers;
    for (const std::string& h : o.headers)
        headers += (headers.empty() ? "" : "\r\n") + h;
    const std::pair<bool, std::function<CallResult()>> settings[] = {
        {!headers.empty(), [&] { return control.setRequestHeaders(fromUtf8(headers)); }},
        {o.userAgent.has_value(), [&] { return control.setUserAgent(fromUtf8(*o.userAgent)); }},
        {o.referrer.has_value(), [&] { return control.setReferrer(fromUtf8(*o.referrer)); }},
        {t.cookieFile.has_value(), [&] { return control.setCookieFile(fromNativeBytes(*t.cookieFile)); }},
        {o.user.has_value(), [&] { return control.setUserName(fromUtf8(*o.user)); }},
        {r.run->password.has_value(), [&] { return control.setPassword(fromUtf8(*r.run->password)); }},
        {o.netrc, [&] { return control.setNetrc(true); }},
        {o.rateLimit.value_or(0) > 0, [&] { return control.setRateLimit(*o.rateLimit); }},
        {o.checksum.has_value(), [&] { return control.setChecksum(fromUtf8(*o.checksum)); }},
    };
    static const char* const kOptions[] = {"--header",       "--user-agent", "--referer",    "--load-cookies", "--user",
                                           "--ask-password", "--netrc",      "--limit-rate", "--checksum"};
    static_assert(std::size(kOptions) == std::size(settings));
    for (std::size_t i = 0; i < std::size(settings); ++i)
        if (settings[i].first && settings[i].second() != CallResult::Ok)
            return kOptions[i];
    return {};
}

// The command line's settings, over those of the bag.
void setProperties(DownLoadClient& control, const Options& o, const Request& r)
{
    control.setUrl(r.url);
    control.setSaveLocation(r.file);
    control.setAnySize(true); // files past 2 GiB, and chunked replies without a length
    if (o.chunk)
        control.setChunk(*o.chunk);
    if (o.connections)
        control.setConnections(*o.connections);
    if (o.keepType)
        control.setKeepType(true);
    if (r.toStdout)
        control.setKeepType(false); // a bag's KeepType would rename the pipe
    if (o.promptOverwrite)
        control.setPromptOverwrite(true);
    if (o.onlineCheck)
        control.setOnlineCheck(true);
}

// How an attempt ended, after the control let go of the file.
struct Outcome {
    std::string cause;
    std::int32_t errorKind = 0;
    std::int32_t status = 0; // the reply's HTTP status; 0: none, or the control does not tell
    bool relayed = true; // standard output took all of it
    std::string note; // a line after the failure's own
};

// Standard output's own cause, in place of the broken pipe the control met.
std::string stdoutCause(int err) { return std::string(std::strerror(err)) + ": standard output"; }

// One line, the cause first; with -v the control's own error line before it.
void sayFailure(const Options& o, const Request& r, ProgressHost& host, const Outcome& end)
{
    host.finishLine();
    if (host.lastCode == 0)
        host.lastError = "the download did not complete";
    const std::string error = host.lastError.empty() ? "download failed" : host.lastError;
    // The control's own code is no exit status: only -v shows it, named as such.
    if (o.verbose)
        std::fprintf(stderr, "dlcli: %s (the control's error code %d)\n", error.c_str(), host.lastCode);
    else if (end.cause.empty())
        std::fprintf(stderr, "dlcli: %s\n", error.c_str());
    if (!end.cause.empty())
        std::fprintf(stderr, "dlcli: %s: %s\n", r.address.c_str(), end.cause.c_str());
    if (!end.note.empty())
        std::fprintf(stderr, "dlcli: %s\n", end.note.c_str());
}

// The last words: what was saved, or why not; the exit status.
int report(const Options& o, const Request& r, ProgressHost& host, const ConsoleServices& services, const Outcome& end,
           const StdoutRelay& relay)
{
    if (host.completed && end.relayed) {
        if (!o.quiet) {
            const std::u16string& saved = host.target().empty() ? r.file : host.target();
            const std::string name = toNativeBytes(saved).value_or(toUtf8(saved));
            if (r.toStdout)
                std::fprintf(stderr, "wrote %lld bytes to standard output\n", static_cast<long long>(relay.relayed()));
            else if (!host.receivedAny()) {
                std::error_code ec;
                const auto size = std::filesystem::file_size(name, ec);
                std::fprintf(stderr, "%s was already complete (%lld bytes)\n", name.c_str(),
                             static_cast<long long>(ec ? 0 : size));
            } else
                std::fprintf(stderr, "saved %s (%lld bytes)\n", name.c_str(), static_cast<long long>(host.bytes()));
        }
        if (const int sig = interruption())
            endBySignal(sig);
        return exit_status::kCompleted;
    }
    if (const int sig = interruption()) {
        const char* message = host.interruptMessage(r.fileBytes, fileBeforeTheRun());
        std::fputs(message, stderr);
        endBySignal(sig);
    }
    if (services.refusedToAsk()) {
        std::fprintf(stderr,
                     "dlcli: --prompt-overwrite needs a terminal on standard input to ask before "
                     "replacing %s\n",
                     r.fileBytes.c_str());
        return exit_status::kUsage;
    }
    // A reader that stopped early (`| head`) is no news to a quiet run, as
    // with curl -s and wget -q; the status still says the body did not all go out.
    if (o.quiet && r.toStdout && relay.error() == EPIPE)
        return exit_status::kFile;
    if (host.completed) { // all of it went into the pipe, not all of it out
        std::fprintf(stderr, "dlcli: %s: %s\n", r.address.c_str(), stdoutCause(relay.error()).c_str());
        return exit_status::kFile;
    }
    sayFailure(o, r, host, end);
    return exitStatusForErrorKind(end.errorKind);
}

// Nothing at `path` nor at the part a cut download kept beside it.
bool nothingToResume(const std::string& path) { return nothingAt(path) && nothingAt(files::partPath(path)); }

// ---- the phases of a run ----

// The command line; an exit status when the run ends with it (--help,
// --version, a usage error).
std::optional<int> parse(int argc, char** argv, const services::StandardDescriptors& standard, Options& o)
{
    const ParseResult parsed = parseCommandLine(argc, argv);
    if (!parsed.error.empty())
        return usageError(parsed.error);
    o = parsed.options;
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (o.version) {
        std::printf("dlcli %s (%s)\n", DL_VERSION, libraryVersion().c_str());
        return 0;
    }
    if (!standard.ok) {
        std::fprintf(stderr, "dlcli: a standard descriptor is closed and /dev/null cannot be opened\n");
        return exit_status::kFailed;
    }
    return std::nullopt;
}

// The transfer's settings from the options over the environment, checked
// here so that a bad one is a usage error before anything connects; the
// control gets them as its own settings.
std::optional<int> checkTransferSettings(const Options& o, Run& run)
{
    run.transfer = transferEnvironment(o, [](const char* name) { return std::getenv(name); });
    if (!run.transfer.error.empty())
        return usageError(run.transfer.error);
    return std::nullopt;
}

// The addresses of the command line, then those of -i's list.
std::optional<int> readAddresses(const Options& o, Run& run)
{
    run.addresses = o.urls;
    if (!o.inputFile)
        return std::nullopt;
    const bool fromStdin = *o.inputFile == "-";
    const std::string source = fromStdin ? "standard input" : *o.inputFile;
    std::FILE* f = fromStdin ? stdin : std::fopen(o.inputFile->c_str(), "rbe");
    if (!f)
        return usageError("-i " + source + ": " + std::strerror(errno));
    std::string text;
    char block[65536];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        text.append(block, n);
    const bool failed = std::ferror(f);
    const int err = errno;
    if (!fromStdin)
        std::fclose(f);
    if (failed)
        return usageError("-i " + source + ": " + std::strerror(err));
    AddressList list = addressesFromText(text, source);
    if (!list.error.empty())
        return usageError(list.error);
    run.addresses.insert(run.addresses.end(), list.addresses.begin(), list.addresses.end());
    return std::nullopt;
}

// The folder of -P, made when missing.
std::optional<int> makeDirectory(const Options& o)
{
    if (!o.directory)
        return std::nullopt;
    std::error_code ec;
    std::string why;
    if (std::filesystem::exists(*o.directory, ec) && !std::filesystem::is_directory(*o.directory, ec))
        why = "not a folder";
    else if (std::filesystem::create_directories(*o.directory, ec); ec)
        why = ec.message();
    else
        return std::nullopt;
    std::fprintf(stderr, "dlcli: %s (-P): %s\n", o.directory->c_str(), why.c_str());
    return exit_status::kFile;
}

// What every address shares: the transfer's settings, the addresses, the
// folder, the password; an exit status when the run ends before the first.
std::optional<int> settleRun(const Options& o, Run& run)
{
    if (const auto status = checkTransferSettings(o, run))
        return status;
    if (const auto status = readAddresses(o, run))
        return status;
    if (const auto status = makeDirectory(o))
        return status;
    if (o.askPassword) {
        PasswordAnswer answer = askPassword("Password for user '" + printable(*o.user) + "': ");
        if (!answer.password)
            return usageError(answer.error);
        run.password = std::move(answer.password);
    }
    return std::nullopt;
}

// What to fetch, where to and how: the bag, the address and the file, and
// the relay when the file is standard output.
std::optional<int> settleRequest(const Options& o, const services::StandardDescriptors& standard,
                                 const std::string* url, Request& r, StdoutRelay& relay)
{
    if (const auto status = readRequest(o, url, r))
        return status;
    if (r.toStdout) {
        if (standard.wasClosed & services::kStdoutWasClosed) {
            // What went there would be lost, and no write would fail to say so.
            std::fprintf(stderr, "dlcli: %s\n", stdoutCause(EBADF).c_str());
            return exit_status::kFile;
        }
        if (!relay.start()) {
            std::fprintf(stderr, "dlcli: standard output: %s\n", std::strerror(errno));
            return exit_status::kFile;
        }
        r.fileBytes = relay.path();
        r.file = fromUtf8(r.fileBytes);
    }
    return std::nullopt;
}

// The control, created by name on the console's services with `host` as
// the sink of its events, its settings from the bag and the command line.
std::optional<int> createAndSite(const Options& o, Request& r, ConsoleServices& services, ProgressHost& host,
                                 std::optional<DownLoadClient>& client)
{
    client.emplace(ids::kProgIdDownLoad, &services);
    if (!*client) {
        const CreateResult& created = client->created();
        if (created.hr == hr::kNoInterface)
            std::fprintf(stderr, "dlcli: the registered control does not offer the hosting interfaces\n");
        else
            std::fprintf(stderr, "dlcli: %s\n(register the library with: dlreg /path/to/libDownloader.so)\n",
                         created.error.c_str());
        return exit_status::kFailed;
    }
    host.mirrorLineShown(progressLineFlag());
    if (r.toStdout)
        host.setShownTarget("standard output");
    client->setEvents(&host);
    if (!o.bag) {
        client->initNew();
    } else if (client->load(r.bag) != CallResult::Ok) {
        // The control names the value it refused.
        std::string why;
        for (const auto& refused : r.bag.errors())
            why += (why.empty() ? ": " : "; ") + printable(refused.second);
        std::fprintf(stderr, "dlcli: cannot load %s%s\n", o.bag->c_str(), why.c_str());
        return exit_status::kUsage;
    }
    setProperties(*client, o, r);
    if (const std::string refused = setRequestSettings(*client, o, r); !refused.empty()) {
        std::fprintf(stderr, "dlcli: the registered control does not take %s (an older build)\n", refused.c_str());
        return exit_status::kFailed;
    }
    return std::nullopt;
}

// What one attempt hands the next.
struct Attempts {
    std::int64_t number = 1;
    std::int64_t allowed = 1;
    // This run's own part of the file, written by an attempt that failed:
    // the next one continues it where a validator binds the two, or
    // replaces it without asking; with the length its attempt announced.
    std::optional<std::u16string> ownPart;
    std::int64_t ownPartTotal = -1;
    bool wroteAny = false;
    bool cancelSent = false;
    std::string leaves[2]; // what an interrupt between attempts leaves, by turns
};

// -J: the name in the reply's Content-Disposition, made one plain file of
// the folder, in place of the one the address gave (decided at the first
// reply; nothing it names is replaced, as with the address's name).
void nameFromReply(const Options& o, Request& r, DownLoadClient& client, const StdoutRelay& relay)
{
    r.replyMayName = false;
    const std::u16string header = client.contentDisposition().value_or(u"");
    const auto name = contentDispositionName(toNativeBytes(header).value_or(toUtf8(header)));
    const std::string safe = name ? safeFileName(*name) : std::string();
    if (safe.empty())
        return;
    r.fileBytes = freeName(o.directory ? (std::filesystem::path(*o.directory) / safe).string() : safe, o);
    r.file = fromNativeBytes(r.fileBytes);
    client.setSaveLocation(r.file);
    armInterrupts(r.fileBytes, r.toStdout, relay); // an interrupt names this file now
}

// The header request, then the download, or the resume of the file asked
// for or of this run's own part.
void attempt(const Options& o, Request& r, DownLoadClient& client, ProgressHost& host, const Attempts& a,
             const StdoutRelay& relay)
{
    client.getFileInformation();
    host.setTotal(client.fileSize());
    if (host.lastCode != 0 || interruption())
        return;
    if (r.replyMayName)
        nameFromReply(o, r, client, relay);
    const std::string asked = r.fileBytes;
    std::optional<std::u16string> resumeAt;
    // An automatic retry never joins two versions: the control goes on
    // only where a validator binds the part to this reply, and a date
    // binds only a file of the same length.
    const bool retryOwn = a.ownPart && !nothingToResume(toNativeBytes(*a.ownPart).value_or(toUtf8(*a.ownPart))) &&
                          client.resumeSupported() && host.total() == a.ownPartTotal;
    if (retryOwn)
        resumeAt = a.ownPart;
    else if (o.resume && !nothingToResume(asked))
        resumeAt = r.file; // as asked, even where the server cannot
    client.setStrictResume(retryOwn);
    if (a.number > 1) {
        client.setSaveLocation(resumeAt.value_or(a.ownPart.value_or(r.file)));
        if (a.ownPart)
            client.setPromptOverwrite(false);
    }
    if (resumeAt)
        client.dlResume();
    else
        client.downLoad();
    if (resumeAt && !retryOwn && !o.quiet && client.resumeUnverified().value_or(false)) {
        host.finishLine();
        std::fprintf(stderr,
                     "dlcli: the server sends no ETag or Last-Modified: %s was continued without a check "
                     "that its first part is of the same version\n",
                     r.fileBytes.c_str());
    }
}

// How the attempt ended, and what of the file is this run's own now.
void noteOutcome(const Request& r, const DownLoadClient& client, const ProgressHost& host, const StdoutRelay& relay,
                 Attempts& a, Outcome& end)
{
    const DownLoadFailure failure = client.lastFailure();
    end.cause = printable(failure.cause);
    end.errorKind = failure.kind;
    end.status = failure.status;
    if (r.toStdout) {
        if (relay.error()) // the pipe broke because standard output did
            end.cause = stdoutCause(relay.error());
        else if (const auto at = end.cause.find(r.fileBytes); at != std::string::npos)
            end.cause.replace(at, r.fileBytes.size(), "standard output"); // the control names its pipe
    }
    if (host.receivedAny()) {
        a.wroteAny = true;
        // Not an earlier copy that a body without a length left as it was.
        if (!r.toStdout && (host.targetChanged() || host.partChanged())) {
            a.ownPart = host.target();
            a.ownPartTotal = host.total();
        }
    }
}

// False when the run ends with this attempt; else the wait before the next.
bool retryAfter(const Options& o, const Request& r, ProgressHost& host, Attempts& a, Outcome& end)
{
    if (host.completed || interruption() || a.number >= a.allowed ||
        !worthRetrying(end.errorKind, end.status, end.cause))
        return false;
    if (r.toStdout && a.wroteAny) {
        if (!o.quiet)
            end.note = "no retry: what arrived went to standard output already";
        return false;
    }
    const std::int32_t delay = retryDelaySeconds(static_cast<std::int32_t>(std::min<std::int64_t>(a.number + 1, 64)));
    if (!o.quiet) { // quiet: only the failure that ends the run
        sayFailure(o, r, host, end);
        std::fprintf(stderr, "dlcli: retrying in %d s (attempt %lld of %lld)\n", delay,
                     static_cast<long long>(a.number + 1), static_cast<long long>(a.allowed));
    }
    std::string& message = a.leaves[a.number % 2];
    message = host.interruptMessage(r.fileBytes, fileBeforeTheRun());
    waitBeforeRetry(delay, message.c_str());
    host.newAttempt();
    a.cancelSent = false;
    return true;
}

// The attempts, as many as --retry allows and the failures deserve; an
// interrupt cancels the one under way.
Outcome runAttempts(const Options& o, Request& r, DownLoadClient& client, ProgressHost& host, ConsoleServices& services,
                    const StdoutRelay& relay)
{
    armInterrupts(r.fileBytes, r.toStdout, relay);
    Attempts a;
    a.allowed = static_cast<std::int64_t>(o.retries) + 1;
    services.onPump = [&] {
        if (interruption() && !a.cancelSent) {
            a.cancelSent = true;
            client.cancel();
        }
    };
    Outcome end;
    for (;; ++a.number) {
        attempt(o, r, client, host, a, relay);
        noteOutcome(r, client, host, relay, a, end);
        if (!retryAfter(o, r, host, a, end))
            break;
    }
    services.onPump = nullptr;
    return end;
}

// How one address's download ended.
struct Fetched {
    int status;
    bool runGoesOn = true; // false: what failed fails every address
};

// One address (`url`; null: the bag's) from its request to its last words.
Fetched fetch(const Options& o, const Run& run, const std::string* url, const services::StandardDescriptors& standard)
{
    Request r;
    r.run = &run;
    StdoutRelay relay;
    if (const auto status = settleRequest(o, standard, url, r, relay))
        return {*status, false};
    ConsoleServices services(stdin, stderr);
    ProgressHost host(o.quiet, o.verbose, [] { controlOpenedTheFile(); });
    std::optional<DownLoadClient> client;
    if (const auto status = createAndSite(o, r, services, host, client))
        return {*status, false};
    Outcome end = runAttempts(o, r, *client, host, services, relay);
    client.reset(); // the control lets go of the file before the last words
    ::alarm(0);
    host.finishLine();
    end.relayed = !r.toStdout || relay.finish();
    return {report(o, r, host, services, end, relay)};
}

// Every file is closed and every thread joined by now: what the process's
// exit would still run is the libraries' own teardown (OpenSSL's above all),
// 0.7 M of a small download's 20 M instructions, for memory the kernel
// takes back anyway. A sanitizer's checks at exit still run.
int endRun(int status)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return status;
#else
    std::fflush(nullptr);
    std::_Exit(status);
#endif
}

} // namespace

int main(int argc, char** argv)
{
    // First, so no pipe or file of ours takes the number of a closed one.
    const services::StandardDescriptors standard = services::fillClosedStandardDescriptors();
    ::signal(SIGPIPE, SIG_IGN); // a closed pipe on stderr must not end the download

    Options o;
    if (const auto status = parse(argc, argv, standard, o))
        return *status;
    Run run;
    if (const auto status = settleRun(o, run))
        return *status;
    if (run.addresses.empty()) // the bag's address
        return fetch(o, run, nullptr, standard).status;
    int status = exit_status::kCompleted;
    for (const std::string& address : run.addresses) {
        const Fetched fetched = fetch(o, run, &address, standard);
        status = combinedExitStatus(status, fetched.status);
        if (!fetched.runGoesOn)
            break;
    }
    return endRun(status);
}
