// CPU used by a download held paused: a console host of the DownLoad control
// (its pump waits for the next message as dlcli's does) fetches URL into FILE,
// pauses after the first chunk, stays paused for the given seconds, then lets
// the download finish.
//   dl_pause_bench URL FILE [SECONDS]
// Prints "paused_wall_s paused_cpu_s pause_turns completed".
#include "control/DownLoad.h"
#include "platform/transfer/CurlTransfer.h"
#include "downloader/Identifiers.h"
#include "downloader/Text.h"
#include "platform/services/SystemServices.h"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace dl;

namespace {

// Counts user and system time of every thread in the process. The starting point means nothing by
// itself, so only the difference of two calls is used.
double processCpu()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

using Clock = std::chrono::steady_clock;

// Plays services, site and event sink at once, so the control calls back into one object. The hold
// starts in onEvent() at the first chunk and ends in pumpMessages(), which gets its turns while
// downLoad() is still running in main().
class Host : public SystemServices, public com::ControlSite, public com::EventSink {
public:
    explicit Host(double holdSeconds) : hold_(holdSeconds) {}

    com::Ptr<DownLoad> control;
    bool completed = false;
    int pauseTurns = 0;
    double pausedWall = 0, pausedCpu = 0;

    PlatformServices* services() override { return this; }

    void pumpMessages(int maxWaitMs) override
    {
        // The hold ends at the first turn on or after its time, so the measured wall time can
        // exceed the seconds asked for by up to one wait.
        if (pausing_ && Clock::now() - pauseStart_ >= std::chrono::duration<double>(hold_)) {
            // Both figures are taken before the control goes on, which keeps the rest of the
            // download out of them.
            pausedWall = std::chrono::duration<double>(Clock::now() - pauseStart_).count();
            pausedCpu = processCpu() - cpuStart_;
            pausing_ = false;
            control->pause(com::kFalse);
            return;
        }
        // With no descriptors to watch, poll() is a plain sleep that uses next to no CPU.
        if (maxWaitMs > 0)
            ::poll(nullptr, 0, maxWaitMs);
    }
    int messageBox(std::u16string_view, std::u16string_view, int) override { return box::kNo; }
    std::u16string inputBox(std::u16string_view, std::u16string_view, std::u16string_view d) override
    {
        return std::u16string(d);
    }

    void onEvent(com::DispId id, std::span<com::Variant> args) override
    {
        if (id == ids::event::kDLComplete)
            completed = true;
        if (id == ids::event::kStatusChange && !args.empty() && args[0].toText() == u"Paused.")
            ++pauseTurns;
        if (id == ids::event::kRecievedBytes && !paused_) {
            // paused_ stays set for good, so later chunks do not pause again; pausing_ lasts only
            // as long as the hold.
            paused_ = pausing_ = true;
            pauseStart_ = Clock::now();
            cpuStart_ = processCpu();
            control->pause(com::kTrue);
        }
    }

private:
    double hold_;
    bool paused_ = false, pausing_ = false;
    Clock::time_point pauseStart_;
    double cpuStart_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: dl_pause_bench URL FILE [SECONDS]\n", stderr);
        return 2;
    }
    // Text that is no number gives 0 seconds, and the hold then ends at the first pump turn.
    Host host(argc > 3 ? std::atof(argv[3]) : 5.0);
    // The fallback factory may return null only because the site set below offers its own
    // services, which the control asks for first.
    host.control = DownLoad::create([] { return std::unique_ptr<PlatformServices>(); },
                                    [](MessagePump& pump) { return makeCurlTransfer(pump, TransferSettings{}); });
    host.control->setClientSite(&host);
    host.control->advise(&host);
    host.control->initNew();
    com::Variant url{fromUtf8(argv[1])}, file{fromUtf8(argv[2])};
    host.control->invoke(ids::disp::kUrl, com::InvokeKind::Let, {&url, 1}, nullptr);
    host.control->invoke(ids::disp::kSaveLocation, com::InvokeKind::Let, {&file, 1}, nullptr);
    host.control->getFileInformation();
    host.control->downLoad();
    host.control->unadvise(&host);
    // Releases the control while the host is still whole, since the control's transfer pumps
    // through it.
    host.control = {};
    std::printf("%.3f %.4f %d %d\n", host.pausedWall, host.pausedCpu, host.pauseTurns, host.completed ? 1 : 0);
    return host.completed ? 0 : 1;
}
