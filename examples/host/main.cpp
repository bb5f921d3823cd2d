// A host of the DownLoad control in one file: it creates the registered
// control by name, gives it a site, listens to its events, starts it as a new
// control, downloads one address into one file and lets the control go.
//
//   dlhost URL FILE        exit status 0 when the file is complete, else 1
//
// It brings no services of its own, so the library uses its console
// services: a question goes to the terminal when standard input is one.
#include <downloader/Identifiers.h>
#include <downloader/Registry.h>
#include <downloader/Text.h>

#include <cstdio>
#include <string>

using namespace dl;
using namespace dl::com;

namespace {

// The container: a site that offers no services, and the sink of the events.
class Host : public ControlSite, public EventSink {
public:
    void onEvent(DispId id, std::span<Variant> args) override
    {
        const std::string text = args.empty() ? std::string() : printable(args[0].toText());
        switch (id) {
        case ids::event::kDLComplete: completed = true; break;
        case ids::event::kStatusChange:
            if (text != lastStatus_) // the per-chunk status repeats after every chunk
                std::fprintf(stderr, "%s\n", text.c_str());
            lastStatus_ = text;
            break;
        case ids::event::kDLError: std::fprintf(stderr, "error: %s\n", text.c_str()); break;
        default: break; // progress: RecievedBytes, Percent, Rate, TimeLeft
        }
    }
    bool completed = false;

private:
    std::string lastStatus_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: dlhost URL FILE\n");
        return 2;
    }
    // 1. Create the control by its programmatic name (the library must be
    //    registered with dlreg).
    Ptr<Dispatch> control;
    const CreateResult created = createInstance(ids::kProgIdDownLoad, ids::kIidDownLoad, control.put());
    if (!hr::succeeded(created.hr)) {
        std::fprintf(stderr, "%s\n", created.error.c_str());
        return 1;
    }
    auto site = control.query<Control>(kIidControl);
    auto persist = control.query<PersistPropertyBag>(kIidPersistPropertyBag);

    // 2. Site it, 3. advise the event sink, 4. start it as a new control
    //    (or load its settings from a property bag): before this it has no
    //    settings at all, and a download fails with "CHUNK below 2".
    Host host;
    site->setClientSite(&host);
    site->advise(&host);
    persist->initNew();

    // 5. Calls: set the address and the file, read the headers, download.
    auto let = [&](DispId id, Variant v) { control->invoke(id, InvokeKind::Let, {&v, 1}, nullptr); };
    auto call = [&](DispId id) { control->invoke(id, InvokeKind::Method, {}, nullptr); };
    let(ids::disp::kUrl, fromUtf8(argv[1]));
    let(ids::disp::kSaveLocation, fromNativeBytes(argv[2]));
    // The long methods report failures by events only; ErrorCause says why.
    Variant cause;
    auto failed = [&] {
        control->invoke(ids::disp::kErrorCause, InvokeKind::Get, {}, &cause);
        return !cause.toText().empty();
    };
    call(ids::disp::kGetFileInformation);
    if (!failed()) {
        call(ids::disp::kDownLoad);
        failed();
    }

    // 6. Unadvise and leave the site, 7. release the control.
    site->unadvise(&host);
    site->setClientSite(nullptr);
    site = {};
    persist = {};
    control = {};

    if (!host.completed)
        std::fprintf(stderr, "failed: %s\n", printable(cause.toText()).c_str());
    return host.completed ? 0 : 1;
}
