// Handing a download to the Fetchpane beside a program: the hand-off file
// written where that window takes it, and the window started. Shared by
// fetchpane-open and the browsers' native messaging host.
#pragma once

#include "window/HandOffWriter.h"

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace dl::window {

struct HandOverRequest {
    std::string url;
    std::string file; // empty: the address's last part, and the reply may name it instead
    HandOffExtras extras;
};

struct HandOverStart {
    bool ownSession = true; // the window outlives a terminal or browser that closes
    // Standard input, output and error on /dev/null: a window that inherits
    // a browser's pipe would hold the browser's reply until it ends.
    bool quietStreams = false;
};

struct HandedOver {
    pid_t window = -1;
    bool replacedWaiting = false; // a hand-off no window had taken was replaced
    std::filesystem::path handOffFile;
};

// Writes the hand-off for `request` into the folder the Fetchpane in
// `programFolder` reads it from, and starts that Fetchpane. Throws
// std::runtime_error with a sentence saying what failed; then no hand-off of
// this call is left behind. The request is taken as checked (addressProblem,
// fileNameProblem, extraProblem).
HandedOver handOver(const std::filesystem::path& programFolder, const HandOverRequest& request,
                    const HandOverStart& start);

} // namespace dl::window
