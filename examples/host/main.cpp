// A host of the DownLoad control in one file, on the typed client of
// <downloader/DownLoadClient.h>: it creates the registered control by name,
// hears its events, starts it as a new control, downloads one address into
// one file and lets the control go.
//
//   dlhost URL FILE        exit status 0 when the file is complete, else 1
//
// It brings no services of its own, so the library uses its console
// services: a question goes to the terminal when standard input is one.
#include <downloader/DownLoadClient.h>
#include <downloader/Text.h>

#include <cstdio>
#include <string>

namespace {

// The sink of the events: one function each, with its argument typed.
class Progress : public dl::DownLoadEvents {
public:
    void onDLComplete() override { completed = true; }
    void onStatusChange(std::u16string_view status) override
    {
        if (status != lastStatus_) // the per-chunk status repeats after every chunk
            std::fprintf(stderr, "%s\n", dl::printable(status).c_str());
        lastStatus_ = status;
    }
    void onDLError(std::u16string_view description) override
    {
        std::fprintf(stderr, "error: %s\n", dl::printable(description).c_str());
    }
    // The others (RecievedBytes, Percent, Rate, TimeLeft...) do nothing here.

    bool completed = false;

private:
    std::u16string lastStatus_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: dlhost URL FILE\n");
        return 2;
    }
    // 1. Create the control by its programmatic name (the library must be
    //    registered with dlreg); the client sites it, here without services
    //    of its own.
    dl::DownLoadClient control(dl::ids::kProgIdDownLoad);
    if (!control) {
        std::fprintf(stderr, "%s\n", control.created().error.c_str());
        return 1;
    }
    // 2. Hear its events, 3. start it as a new control (or load its settings
    //    from a property bag): before this it has no settings at all, and a
    //    download fails with "CHUNK below 2".
    Progress progress;
    control.setEvents(&progress);
    control.initNew();

    // 4. Set the address and the file, read the headers, download. The long
    //    methods report failures by events only; lastFailure() says why.
    control.setUrl(dl::fromUtf8(argv[1]));
    control.setSaveLocation(dl::fromNativeBytes(argv[2]));
    control.getFileInformation();
    if (!control.lastFailure().failed())
        control.downLoad();

    // 5. The client lets go of the control when it goes.
    if (!progress.completed)
        std::fprintf(stderr, "failed: %s\n", dl::printable(control.lastFailure().cause).c_str());
    return progress.completed ? 0 : 1;
}
