// The window's Open and Open Folder with word of how the opener ended: the
// system's opener (xdg-open) says by its exit status when it found no
// program for a file or folder, and the window tells the user so instead of
// doing nothing visible.
#pragma once

#include "platform/services/ProgramRunner.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace dl::window {

// A program runner that also reports the started program's exit status
// (128 + N when signal N ended it), on the thread that started it, from its
// event loop.
class WatchedRunner : public ProgramRunner {
public:
    using Ended = std::function<void(int status)>;
    // As run(); `ended` is called once the program has ended, unless the
    // runner has gone by then.
    virtual bool runWatched(std::u16string_view commandLine, int windowStyle, Ended ended) = 0;
    bool run(std::u16string_view commandLine, int windowStyle) override
    {
        return runWatched(commandLine, windowStyle, {});
    }
};

// xdg-open with one argument and no shell, as DesktopRunner starts it,
// waited for off the window's thread. Needs a running Qt event loop for the
// reports.
class DesktopOpener : public WatchedRunner {
public:
    DesktopOpener();
    ~DesktopOpener() override; // reports that come after this are dropped
    bool runWatched(std::u16string_view commandLine, int windowStyle, Ended ended) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// What the window shows when the opener did not open `what` ("report.pdf",
// "the folder /home/ann/Downloads/My Downloaded Files"): empty for status 0.
// The statuses are xdg-open's: 2 the file is not there, 3 no program for
// it, others a failure of the program it started. `started` false: the
// opener itself could not be started.
std::string openerProblem(std::string_view what, bool started, int status);

} // namespace dl::window
