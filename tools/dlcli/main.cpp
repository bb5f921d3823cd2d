// dlcli: downloads one address into a file with a DownLoad control, from a
// script or a terminal, with the option conventions of curl and wget.
#include "control/Identifiers.h"
#include "platform/runtime/Component.h"
#include "platform/runtime/PropertyBag.h"
#include "platform/runtime/Registry.h"
#include "platform/runtime/Text.h"
#include "platform/services/ConsoleServices.h"
#include "platform/services/EndBySignal.h"
#include "tools/dlcli/CommandLine.h"
#include "tools/dlcli/ProgressHost.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

using namespace dl;
using namespace dl::com;
using namespace dl::cli;

namespace {

volatile std::sig_atomic_t g_interrupted = 0; // the signal that asked to stop
// The control has opened its file: it closes it itself at the cancel, which
// its read no longer waits for, so nothing may end the process before then.
volatile std::sig_atomic_t g_fileOpen = 0;
// Filled before the handlers are installed; the handlers only read them.
char g_fileName[4096];
char g_withFile[4200], g_unchanged[4200];
FileBefore g_before;

void say(const char* msg) { [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, msg, std::strlen(msg)); }

// Before the control opens its file it may sit in a header wait, which a
// cancel does not shorten: there one second later, or at a second signal,
// the process ends itself, with nothing written to lose.
void endBeforeTheFile()
{
    if (g_fileOpen)
        return;
    say(interruptedWording(g_fileName, g_before, g_withFile, g_unchanged));
    endBySignal(g_interrupted);
}

// Ctrl-C, SIGTERM and SIGHUP ask the control to cancel, at its next pump.
void onInterrupt(int sig)
{
    if (g_interrupted) {
        endBeforeTheFile();
        return;
    }
    g_interrupted = sig;
    ::alarm(1);
}

void onAlarm(int) { endBeforeTheFile(); }

void handle(int sig, void (*fn)(int))
{
    struct sigaction old {};
    // One the parent ignores (nohup, a background job) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        return;
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a signal ends the pump's wait at once
    ::sigaction(sig, &sa, nullptr);
}

// "-o -": the control writes into a pipe whose other end a thread copies to
// standard output. The control then never sees what standard output is, so
// it neither cuts nor replaces a file the shell opened (">>" stays an append).
class StdoutRelay {
public:
    bool start()
    {
        if (::pipe2(fds_, O_CLOEXEC) != 0)
            return false;
        thread_ = std::thread([this] { copy(); });
        return true;
    }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fds_[1]); }
    // After the control closed its end: the rest goes out; false when
    // standard output took not all of it.
    bool finish()
    {
        if (fds_[1] >= 0)
            ::close(fds_[1]);
        fds_[1] = -1;
        if (thread_.joinable())
            thread_.join();
        return !failed_;
    }
    ~StdoutRelay() { finish(); }

private:
    void copy()
    {
        char buf[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fds_[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(STDOUT_FILENO, buf + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    // Nobody reads on: the control's next write fails instead of waiting for ever.
                    failed_ = true;
                    ::close(fds_[0]);
                    return;
                }
                done += w;
            }
        }
        ::close(fds_[0]);
    }

    int fds_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> failed_{false};
};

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

// What to fetch and where to, from the command line over the bag.
struct Request {
    MemoryPropertyBag bag;
    std::u16string url, file;
    std::string address; // for messages: without user name and password
    std::string fileBytes; // the path the control writes to
    bool toStdout = false;
};

// Reads the bag and settles the address and the file; an exit status when
// they cannot be.
std::optional<int> readRequest(const Options& o, Request& r)
{
    if (o.bag) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(*o.bag, ec)) {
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
    if (o.url)
        r.url = fromUtf8(*o.url);
    else if (const Variant* v = r.bag.find(u"URL"))
        r.url = v->toText();
    else
        return usageError("no address given");
    if (o.file)
        r.file = fromNativeBytes(*o.file);
    else if (const Variant* v = r.bag.find(u"SaveLocation"))
        r.file = v->toText();
    else
        r.file = fromNativeBytes(fileNameFromUrl(toUtf8(r.url)));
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

// The command line's settings, over those of the bag.
void setProperties(Dispatch& control, const Options& o, const Request& r)
{
    auto let = [&](DispId id, Variant v) { control.invoke(id, InvokeKind::Let, {&v, 1}, nullptr); };
    let(ids::disp::kUrl, r.url);
    let(ids::disp::kSaveLocation, r.file);
    let(ids::disp::kAnySize, kTrue); // files past 2 GiB, and chunked replies without a length
    if (o.chunk)
        let(ids::disp::kChunk, *o.chunk);
    if (o.keepType)
        let(ids::disp::kKeepType, kTrue);
    if (r.toStdout)
        let(ids::disp::kKeepType, kFalse); // a bag's KeepType would rename the pipe
    if (o.promptOverwrite)
        let(ids::disp::kPromptOverwrite, kTrue);
    if (o.onlineCheck)
        let(ids::disp::kOnlineCheck, kTrue);
}

// The messages an interrupt prints from its handler are written now, and the
// handlers installed.
void armInterrupts(const Request& r)
{
    std::snprintf(g_fileName, sizeof g_fileName, "%s", r.fileBytes.c_str());
    if (r.toStdout) {
        std::snprintf(g_withFile, sizeof g_withFile, "dlcli: interrupted; what arrived went to standard output\n");
        std::snprintf(g_unchanged, sizeof g_unchanged, "%s", g_withFile);
    } else {
        std::snprintf(g_withFile, sizeof g_withFile, "dlcli: interrupted; the part written stays in %s\n",
                      r.fileBytes.c_str());
        std::snprintf(g_unchanged, sizeof g_unchanged, "dlcli: interrupted; %s is as it was\n", r.fileBytes.c_str());
    }
    g_before = fileBefore(g_fileName);
    handle(SIGINT, onInterrupt);
    handle(SIGTERM, onInterrupt);
    handle(SIGHUP, onInterrupt); // the terminal closed
    handle(SIGALRM, onAlarm);
}

// How the run ended, after the control let go of the file.
struct Outcome {
    std::string cause;
    std::int32_t errorKind = 0;
    bool relayed = true; // standard output took all of it
};

// The last words: what was saved, or why not; the exit status.
int report(const Options& o, const Request& r, ProgressHost& host, const ConsoleServices& services, const Outcome& end)
{
    if (host.completed && end.relayed) {
        if (!o.quiet) {
            const std::u16string& saved = host.target().empty() ? r.file : host.target();
            const std::string name = toNativeBytes(saved).value_or(toUtf8(saved));
            if (r.toStdout)
                std::fprintf(stderr, "wrote %lld bytes to standard output\n", static_cast<long long>(host.bytes()));
            else if (!host.receivedAny()) {
                std::error_code ec;
                const auto size = std::filesystem::file_size(name, ec);
                std::fprintf(stderr, "%s was already complete (%lld bytes)\n", name.c_str(),
                             static_cast<long long>(ec ? 0 : size));
            } else
                std::fprintf(stderr, "saved %s (%lld bytes)\n", name.c_str(), static_cast<long long>(host.bytes()));
        }
        if (g_interrupted)
            endBySignal(g_interrupted);
        return exit_status::kCompleted;
    }
    if (g_interrupted) {
        say(host.interruptMessage(r.fileBytes, g_before));
        endBySignal(g_interrupted);
    }
    if (services.refusedToAsk()) {
        std::fprintf(stderr,
                     "dlcli: --prompt-overwrite needs a terminal on standard input to ask before "
                     "replacing %s\n",
                     r.fileBytes.c_str());
        return exit_status::kUsage;
    }
    if (host.completed) {
        std::fprintf(stderr, "dlcli: standard output did not take all of the file\n");
        return exit_status::kFile;
    }
    if (host.lastCode == 0)
        host.lastError = "the download did not complete";
    std::fprintf(stderr, "dlcli: %s (error code %d)\n",
                 host.lastError.empty() ? "download failed" : host.lastError.c_str(), host.lastCode);
    if (!end.cause.empty())
        std::fprintf(stderr, "dlcli: %s: %s\n", r.address.c_str(), end.cause.c_str());
    return exitStatusForErrorKind(end.errorKind);
}

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN); // a closed pipe on stderr must not end the download

    const ParseResult parsed = parseCommandLine(argc, argv);
    if (!parsed.error.empty())
        return usageError(parsed.error);
    const Options& o = parsed.options;
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (o.version) {
        std::printf("dlcli %s (%s)\n", DL_VERSION, libraryVersion().c_str());
        return 0;
    }

    Request r;
    if (const auto status = readRequest(o, r))
        return *status;
    StdoutRelay relay;
    if (r.toStdout) {
        if (!relay.start()) {
            std::fprintf(stderr, "dlcli: standard output: %s\n", std::strerror(errno));
            return exit_status::kFile;
        }
        r.fileBytes = relay.path();
        r.file = fromUtf8(r.fileBytes);
    }

    Ptr<Dispatch> control;
    const CreateResult created = createInstance(ids::kProgIdDownLoad, ids::kIidDownLoad, control.put());
    if (!hr::succeeded(created.hr)) {
        std::fprintf(stderr, "dlcli: %s\n(register the library with: dlreg /path/to/libDownloader.so)\n",
                     created.error.c_str());
        return exit_status::kFailed;
    }
    ConsoleServices services(stdin, stderr);
    ProgressHost host(services, o.quiet, [] { g_fileOpen = 1; });
    if (r.toStdout)
        host.setShownTarget("standard output");
    auto site = control.query<Control>(kIidControl);
    auto persist = control.query<PersistPropertyBag>(kIidPersistPropertyBag);
    if (!site || !persist) {
        std::fprintf(stderr, "dlcli: the registered control does not offer the hosting interfaces\n");
        return exit_status::kFailed;
    }
    site->setClientSite(&host);
    site->advise(&host);
    if (o.bag)
        persist->load(r.bag);
    else
        persist->initNew();

    setProperties(*control.get(), o, r);
    auto get = [&](DispId id) {
        Variant v;
        return hr::succeeded(control->invoke(id, InvokeKind::Get, {}, &v)) ? v : Variant();
    };
    auto call = [&](DispId id) { control->invoke(id, InvokeKind::Method, {}, nullptr); };

    armInterrupts(r);
    bool cancelSent = false;
    services.onPump = [&] {
        if (g_interrupted && !cancelSent) {
            cancelSent = true;
            call(ids::disp::kCancel);
        }
    };

    host.setWholeCount([&]() -> std::optional<std::int64_t> {
        const Variant v = get(ids::disp::kBytesWritten64);
        return v.type() == VarType::Int64 ? v.toInt64() : std::nullopt;
    });
    call(ids::disp::kGetFileInformation);
    const Variant size64 = get(ids::disp::kFileSize64);
    host.setTotal(size64.type() == VarType::Int64 ? *size64.toInt64() : get(ids::disp::kFileSize).toLong().value_or(0));
    if (host.lastCode == 0 && !g_interrupted)
        call(o.resume ? ids::disp::kDLResume : ids::disp::kDownLoad);

    Outcome end;
    // Not yet members of every build of the control: missing reads as empty.
    end.cause = printable(get(ids::disp::kErrorCause).toText());
    if (r.toStdout) // the control names the pipe it wrote to
        if (const auto at = end.cause.find(r.fileBytes); at != std::string::npos)
            end.cause.replace(at, r.fileBytes.size(), "standard output");
    end.errorKind = get(ids::disp::kErrorKind).toLong().value_or(0);
    site->unadvise(&host);
    site->setClientSite(nullptr);
    control = {};
    ::alarm(0);
    host.finishLine();
    end.relayed = !r.toStdout || relay.finish();
    return report(o, r, host, services, end);
}
