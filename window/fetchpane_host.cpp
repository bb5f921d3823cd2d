// fetchpane-host: the native messaging host the browsers start for the
// Fetchpane extension. It reads the browser's messages on standard input,
// hands each address to the Fetchpane beside it, as fetchpane-open does,
// and answers each on standard output. It ends when the browser closes the
// pipe. Nothing it writes names a cookie.
#include "platform/services/Files.h"
#include "platform/services/StandardDescriptors.h"
#include "window/HostMessage.h"
#include "window/ProgramFolders.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

std::string answer(const std::filesystem::path& folder, const dl::window::HostFrame& frame)
{
    using namespace dl::window;
    if (frame.outcome == HostFrame::Outcome::TooLong)
        return errorReply("the message is " + std::to_string(frame.length) + " bytes long; at most " +
                          std::to_string(kMaxHostMessage) + " are read");
    const HostMessage m = parseHostMessage(frame.bytes);
    if (!m.request)
        return errorReply(m.error);
    try {
        // The window stays away from the browser's pipe and session.
        HandOverStart start;
        start.ownSession = true;
        start.quietStreams = true;
        handOver(folder, *m.request, start);
    } catch (const std::exception& e) {
        return errorReply(e.what());
    }
    return okReply();
}

} // namespace

int main(int, char** argv)
{
    dl::services::fillClosedStandardDescriptors();
    // The windows it starts are nobody's to wait for.
    ::signal(SIGCHLD, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN); // a browser gone: the write fails, and the host ends
    const std::filesystem::path folder = dl::window::executableFolder(argv[0]);
    for (;;) {
        const dl::window::HostFrame frame = dl::window::readHostFrame(STDIN_FILENO);
        using Outcome = dl::window::HostFrame::Outcome;
        if (frame.outcome == Outcome::End)
            return 0;
        if (frame.outcome == Outcome::Cut || frame.outcome == Outcome::Failed) {
            std::fputs("fetchpane-host: the browser's message ended early\n", stderr);
            return 1;
        }
        if (!dl::files::writeAll(STDOUT_FILENO, dl::window::framed(answer(folder, frame))))
            return 1;
    }
}
