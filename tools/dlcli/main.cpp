// dlcli: downloads one address into a file with a DownLoad control, from a
// script or a terminal.
#include "control/Identifiers.h"
#include "platform/runtime/Component.h"
#include "platform/runtime/Registry.h"
#include "platform/runtime/Text.h"
#include "tools/dlcli/ConsoleServices.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace dl;
using namespace dl::com;

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void onInterrupt(int)
{
    if (g_interrupted)
        _exit(130); // a second Ctrl-C does not wait for the control
    g_interrupted = 1;
}

const char kUsage[] =
    "usage: dlcli [options] URL FILE\n"
    "Downloads URL into FILE with a DownLoad control (Downloader.DownLoad).\n"
    "\n"
    "options:\n"
    "  --chunk N           read N bytes per chunk (default 1024; 2 or more)\n"
    "  --keep-type         give FILE the extension of the URL\n"
    "  --prompt-overwrite  ask before replacing an existing FILE\n"
    "  --online-check      test for a network connection first\n"
    "  --resume            continue a partly written FILE with a range request\n"
    "  --quiet             print nothing but errors\n"
    "  -h, --help          show this text\n"
    "\n"
    "Exit status 0 when the download completed, 1 when it failed (the error and\n"
    "its code go to standard error), 130 when interrupted with Ctrl-C (the part\n"
    "written stays in FILE), 2 for a usage error.\n"
    "Environment: DOWNLOADER_CA_FILE (extra CA certificates), DOWNLOADER_HEADER_TIMEOUT\n"
    "and DOWNLOADER_STALL_TIMEOUT (seconds), DL_REGISTRY_FILE (component registry).\n";

struct Options {
    std::string url, file;
    long chunk = -1;
    bool keepType = false, promptOverwrite = false, onlineCheck = false, resume = false, quiet = false;
};

bool parse(int argc, char** argv, Options& o)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--chunk" && i + 1 < argc) {
            char* end = nullptr;
            o.chunk = std::strtol(argv[++i], &end, 10);
            if (!*argv[i] || *end || o.chunk > 2147483647L || o.chunk < -2147483647L) {
                std::fprintf(stderr, "dlcli: --chunk needs a whole number, not '%s'\n", argv[i]);
                return false;
            }
        } else if (a == "--keep-type") {
            o.keepType = true;
        } else if (a == "--prompt-overwrite") {
            o.promptOverwrite = true;
        } else if (a == "--online-check") {
            o.onlineCheck = true;
        } else if (a == "--resume") {
            o.resume = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "dlcli: unknown option %s\n", a.c_str());
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) {
        std::fputs(kUsage, stderr);
        return false;
    }
    o.url = positional[0];
    o.file = positional[1];
    return true;
}

class Host : public ControlSite, public EventSink {
public:
    Host(ConsoleServices& s, bool quiet) : services_(s), quiet_(quiet), tty_(::isatty(STDOUT_FILENO)) {}

    PlatformServices* services() override { return &services_; }

    void onEvent(DispId id, std::span<Variant> args) override
    {
        using namespace ids::event;
        const std::string text = args.empty() ? std::string() : toUtf8(args[0].toText());
        switch (id) {
        case kDLComplete: completed = true; break;
        case kDLError: lastError = text; break;
        case kDLECode: lastCode = args[0].toLong().value_or(0); break;
        case kRate: rate_ = text; break;
        case kTimeLeft: timeLeft_ = text; break;
        case kRecievedBytes: bytes_ = text; break;
        case kPercent: progress(args[0].toLong().value_or(0)); break;
        case kStatusChange: status(text); break;
        case kConnectionState: status(text); break;
        default: break;
        }
    }

    bool completed = false;
    std::string lastError;
    std::int32_t lastCode = 0;

private:
    void status(const std::string& text)
    {
        // The per-chunk status repeats after every chunk: show it once.
        if (quiet_ || text == lastStatus_)
            return;
        lastStatus_ = text;
        if (progressShown_ && tty_)
            std::fputc('\n', stdout);
        progressShown_ = false;
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
    void progress(std::int32_t percent)
    {
        if (quiet_)
            return;
        if (tty_) {
            std::printf("\r%3d%%  %s bytes  %s  %s left\033[K", percent, bytes_.c_str(), rate_.c_str(),
                        timeLeft_.c_str());
        } else {
            if (percent == lastPercent_)
                return;
            std::printf("%d%% %s bytes %s %s\n", percent, bytes_.c_str(), rate_.c_str(), timeLeft_.c_str());
        }
        lastPercent_ = percent;
        progressShown_ = true;
        std::fflush(stdout);
    }

    ConsoleServices& services_;
    bool quiet_, tty_;
    bool progressShown_ = false;
    std::int32_t lastPercent_ = -1;
    std::string lastStatus_, rate_, timeLeft_, bytes_;
};

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o))
        return 2;

    Ptr<Dispatch> control;
    const CreateResult created = createInstance(ids::kProgIdDownLoad, ids::kIidDownLoad, control.put());
    if (!hr::succeeded(created.hr)) {
        std::fprintf(stderr, "dlcli: %s\n(register the library with: dlreg libDownloader.so)\n", created.error.c_str());
        return 1;
    }
    ConsoleServices services(stdin, stderr);
    Host host(services, o.quiet);
    auto site = control.query<Control>(kIidControl);
    auto persist = control.query<PersistPropertyBag>(kIidPersistPropertyBag);
    if (!site || !persist) {
        std::fprintf(stderr, "dlcli: the registered control does not offer the hosting interfaces\n");
        return 1;
    }
    site->setClientSite(&host);
    site->advise(&host);
    persist->initNew();

    auto let = [&](DispId id, Variant v) { control->invoke(id, InvokeKind::Let, {&v, 1}, nullptr); };
    auto call = [&](DispId id) { control->invoke(id, InvokeKind::Method, {}, nullptr); };
    let(ids::disp::kUrl, fromUtf8(o.url));
    let(ids::disp::kSaveLocation, fromUtf8(o.file));
    if (o.chunk != -1)
        let(ids::disp::kChunk, static_cast<std::int32_t>(o.chunk));
    let(ids::disp::kKeepType, o.keepType ? kTrue : kFalse);
    let(ids::disp::kPromptOverwrite, o.promptOverwrite ? kTrue : kFalse);
    let(ids::disp::kOnlineCheck, o.onlineCheck ? kTrue : kFalse);

    std::signal(SIGINT, onInterrupt);
    bool cancelSent = false;
    services.onPump = [&] {
        if (g_interrupted && !cancelSent) {
            cancelSent = true;
            call(ids::disp::kCancel);
        }
    };

    call(ids::disp::kGetFileInformation);
    if (host.lastCode == 0 && !g_interrupted)
        call(o.resume ? ids::disp::kDLResume : ids::disp::kDownLoad);

    site->unadvise(&host);
    site->setClientSite(nullptr);
    control = {};

    if (host.completed)
        return 0;
    if (g_interrupted) {
        std::fprintf(stderr, "dlcli: interrupted; the part written stays in %s\n", o.file.c_str());
        return 130;
    }
    if (host.lastCode == 0)
        host.lastError = "the download did not complete";
    std::fprintf(stderr, "dlcli: %s (error code %d)\n", host.lastError.empty() ? "download failed" : host.lastError.c_str(),
                 host.lastCode);
    return 1;
}
