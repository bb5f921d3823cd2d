// The native messaging host's reader on any bytes: read as the browsers
// frame them, through a pipe, then each message parsed. A request that comes
// out is one the hand-off can carry: an http or https address, values that
// cannot end a line, and a name that is one file of the download folder.
#include "FuzzTarget.h"

#include "window/HostMessage.h"

#include <unistd.h>

#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace dl::window;
    const std::string_view input = dl::fuzz::bytes(data, size);
    // The whole input as one message, as the parser sees it.
    std::vector<std::string> messages{std::string(input)};
    int fds[2];
    if (::pipe(fds) != 0)
        return 0;
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(fds[1], input.data() + done, input.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    for (;;) {
        const HostFrame f = readHostFrame(fds[0]);
        if (f.outcome == HostFrame::Outcome::Message) {
            dl::fuzz::require(f.bytes.size() == f.length, "a message is as long as its length says");
            messages.push_back(f.bytes);
        } else if (f.outcome != HostFrame::Outcome::TooLong) {
            break;
        }
        dl::fuzz::require(f.length <= kMaxHostMessage || f.outcome == HostFrame::Outcome::TooLong,
                          "no message past the limit is read");
    }
    writer.join();
    ::close(fds[0]);

    for (const std::string& m : messages) {
        const HostMessage parsed = parseHostMessage(m);
        dl::fuzz::require(parsed.request.has_value() != !parsed.error.empty(), "a request or why not, never both");
        if (!parsed.request)
            continue;
        const HandOverRequest& r = *parsed.request;
        dl::fuzz::require(addressProblem(r.url).empty(), "only an address that can be handed over");
        for (const std::string* v : {&r.extras.cookies, &r.extras.referrer, &r.extras.userAgent})
            dl::fuzz::require(extraProblem(*v).empty(), "no value ends its line");
        dl::fuzz::require(r.file.empty() || fileNameProblem(r.file).empty(), "the name is one file of the folder");
    }
    return 0;
}
