// demoserve: serves one generated file from the loopback test server, slowed
// down so a download can be watched. Prints the file's address on its first
// line, then serves until it is interrupted or its standard input closes.
#include "platform/services/StandardDescriptors.h"
#include "tests/support/TestServer.h"

#include <pthread.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

const char kUsage[] = "usage: demoserve [--size BYTES] [--delay MS] [--stall-after BYTES] [--name NAME]\n"
                      "Serves NAME (default demo.bin, BYTES bytes, default 6000000) on a free\n"
                      "loopback port, pausing MS milliseconds (default 1) after every KiB;\n"
                      "with --stall-after, sends that many bytes and then nothing more.\n"
                      "Prints the address, then serves until Ctrl-C or end of standard input.\n";

// The whole text has to be consumed: an empty string fails at *s, "12k" leaves end at the k, and
// overflow sets errno. A leading '-' is refused because strtoull would wrap "-1" round to a huge
// value. out is written even when the result is false.
bool number(const char* s, unsigned long long& out)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(s, &end, 10);
    return *s && !*end && errno == 0 && *s != '-';
}

} // namespace

int main(int argc, char** argv)
{
    dl::services::fillClosedStandardDescriptors();
    unsigned long long size = 6000000, delay = 1, stallAfter = 0;
    // Kept apart from stallAfter, because "--stall-after 0" is a valid request and differs from
    // not giving the option.
    bool stall = false;
    std::string name = "demo.bin";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that is the last argument has no value to take, so it falls through to the
        // usage text and status 2.
        if ((a == "--size" || a == "--delay" || a == "--stall-after") && i + 1 < argc) {
            stall = stall || a == "--stall-after";
            if (!number(argv[++i], a == "--size" ? size : a == "--delay" ? delay : stallAfter)) {
                std::fprintf(stderr, "demoserve: %s needs a whole number\n", a.c_str());
                return 2;
            }
        } else if (a == "--name" && i + 1 < argc) {
            name = argv[++i];
        } else {
            std::fputs(kUsage, a == "-h" || a == "--help" ? stdout : stderr);
            return a == "-h" || a == "--help" ? 0 : 2;
        }
    }

    // A blocked signal stays pending until sigtimedwait below collects it. Threads inherit the
    // mask, so the default action cannot end the process from one of them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr); // before the server's threads start

    dl::test::TestServer server;
    dl::test::Reply reply;
    reply.generatedSize = size;
    reply.bodyDelayPerKiB = std::chrono::milliseconds(delay);
    reply.headers = {{"Content-Type", "application/octet-stream"}};
    if (stall)
        reply.stallAfter = stallAfter;
    server.reply("/" + name, reply);
    std::printf("%s\n", server.url("/" + name).c_str());
    // Into a pipe, stdout is fully buffered; without the flush a waiting reader would not see the
    // address.
    std::fflush(stdout);

    // Waits for a signal or for standard input to close, whichever comes first.
    const bool watchInput = !::isatty(STDIN_FILENO);
    for (;;) {
        timespec slice{0, 200 * 1000 * 1000};
        // A timeout gives -1 and the loop goes on, so closed input is noticed within about 200 ms.
        if (sigtimedwait(&stop, nullptr, &slice) > 0)
            break;
        if (watchInput) {
            pollfd p{STDIN_FILENO, POLLIN, 0};
            char c;
            // The zero timeout keeps read from blocking. One byte per turn is read and dropped; 0
            // (end of input) or an error ends the loop.
            if (::poll(&p, 1, 0) > 0 && ::read(STDIN_FILENO, &c, 1) <= 0)
                break;
        }
    }
    return 0;
}
