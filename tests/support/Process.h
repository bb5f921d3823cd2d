// Child processes for tests: a third-party server kept running, or a command
// run to its end with its output captured.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace dl::test {

// Starts argv[0] (searched on PATH) with extra environment variables;
// standard output and error go to the given files (empty: inherited).
pid_t spawnProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                   const std::string& stdoutFile = {}, const std::string& stderrFile = {});

// Exit status of a child, or -signal; nullopt if still running at the deadline.
std::optional<int> waitProcess(pid_t pid, std::chrono::milliseconds timeout);

// Appends to `into` what can be read from `fd` now, without waiting (a pipe's
// or a pseudo-terminal's side, blocking or not).
void appendAvailable(int fd, std::string& into);

struct RunResult {
    int status = -1;
    std::string out, err;
};
// Runs a command to its end (killed after `timeout`).
RunResult runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Debian's nginx serving `root` on a loopback port, with a config of our own.
class Nginx {
public:
    struct Options {
        // Also listen with TLS (the test CA's server certificate) offering
        // HTTP/2 by ALPN, as most public servers do.
        bool tlsHttp2 = false;
        std::string serverConfig; // more directives inside the server block
    };
    explicit Nginx(const std::string& root) : Nginx(root, Options{}) {}
    Nginx(const std::string& root, Options options);
    ~Nginx();
    bool running() const { return pid_ > 0; }
    std::string error() const { return error_; }
    std::string url(const std::string& path) const;
    // The same path on the TLS listener.
    std::string tlsUrl(const std::string& path) const;

private:
    std::string prefix_;
    int port_ = 0, tlsPort_ = 0;
    pid_t pid_ = -1;
    std::string error_;
};

} // namespace dl::test
