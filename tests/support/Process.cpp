// Child processes for tests.
#include "support/Process.h"

#include "support/TempDir.h"
#include "tools/loopback/TestCa.h"

#include <openssl/pem.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

// Starts child processes, waits for them by polling, and builds two things on that: a command run
// to its end with its output captured, and an nginx kept running on loopback ports. Output goes
// through files rather than pipes, so a child never blocks on a parent that is only waiting. The
// nginx constructor writes a config, spawns the server and accepts it only once it answers a probe
// with its own folder name; the destructor stops it, collects it and then removes that folder.
extern char** environ;

namespace dl::test {

pid_t spawnProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                   const std::string& stdoutFile, const std::string& stderrFile)
{
    // Going through a map lets a variable in env replace the inherited one of the same name, so
    // the child sees one entry for each name.
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const auto eq = kv.find('=');
        if (eq != std::string::npos)
            all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env)
        all[k] = v;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : all)
        envStrings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    // posix_spawnp takes non-const pointers, hence the copy. The pointer arrays refer into these
    // strings, so neither vector may change before the spawn.
    std::vector<std::string> argvCopy = argv;
    for (auto& s : argvCopy)
        args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads standard input sees its end at once instead of waiting on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!stdoutFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!stderrFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Children start with default signal dispositions, as from a shell: the
    // test process may ignore SIGPIPE, and an ignored signal is inherited.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Exit code 3 gives 3 and death by SIGKILL gives -9. The child is checked before the deadline, so
// even a zero timeout collects one that has ended. A result means the child has been reaped: a
// second call for the same pid fails in waitpid and gives nullopt, as a timeout does.
std::optional<int> waitProcess(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        if (r < 0 || std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void appendAvailable(int fd, std::string& into)
{
    pollfd p{fd, POLLIN, 0};
    char buf[65536];
    // The zero poll before each read is what keeps a blocking descriptor from waiting. The loop
    // ends when nothing is pending, at end of file or on a read error.
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        into.append(buf, static_cast<std::size_t>(n));
    }
}

RunResult runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     std::chrono::milliseconds timeout)
{
    TempDir dir;
    RunResult r;
    const pid_t pid = spawnProcess(argv, env, dir.file("out"), dir.file("err"));
    if (pid < 0) {
        r.err = "cannot start " + argv[0];
        return r;
    }
    auto status = waitProcess(pid, timeout);
    if (!status) {
        ::kill(pid, SIGKILL);
        // SIGKILL does not reap the child, so a second wait collects it and normally yields -9.
        // The note goes into err first, and the child's own error output is appended below it.
        status = waitProcess(pid, std::chrono::seconds(5));
        r.err = "[killed after the timeout]\n";
    }
    r.status = status.value_or(-1);
    r.out = readFile(dir.file("out"));
    r.err += readFile(dir.file("err"));
    return r;
}

namespace {

// A TCP port on 127.0.0.1 that was free a moment ago. nginx cannot bind port 0
// and report it, so another program may take the port first: the caller then
// sees nginx fail to bind and tries another.
int freeLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one at bind and getsockname reads it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// True once the server on `port` answers the probe address with `token`, so a
// program that took the port in the meantime is never mistaken for ours;
// false at the deadline or when `owner` exited first.
bool waitForOurServer(int port, const std::string& token, std::chrono::milliseconds timeout, pid_t owner)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // With HTTP/1.0 the server closes the connection after its reply, which ends the read loop
    // below. The two-second receive timeout covers a program that stays silent.
    const std::string request = "GET /.dl-nginx-probe HTTP/1.0\r\n\r\n";
    while (std::chrono::steady_clock::now() < deadline) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{2, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        std::string reply;
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buf[4096];
            for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;)
                reply.append(buf, static_cast<std::size_t>(n));
        }
        ::close(s);
        if (reply.find(token) != std::string::npos)
            return true;
        // An nginx that could not bind exits early; noticing it here lets the caller retry without
        // sitting out the timeout.
        int status = 0;
        if (owner > 0 && ::waitpid(owner, &status, WNOHANG) == owner)
            return false; // it exited instead
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string findNginx()
{
    for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"})
        if (::access(p, X_OK) == 0)
            return p;
    return {};
}

} // namespace

namespace {

// The test CA's server certificate and key where nginx reads them.
void writeServerPem(const std::string& certFile, const std::string& keyFile)
{
    const TestPki& pki = testPki();
    FILE* f = std::fopen(certFile.c_str(), "w");
    if (f) {
        PEM_write_X509(f, pki.serverCert);
        std::fclose(f);
    }
    f = std::fopen(keyFile.c_str(), "w");
    if (f) {
        // Without a cipher the key is written unencrypted, so nginx needs no passphrase to load
        // it.
        PEM_write_PrivateKey(f, pki.serverKey, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
    }
}

} // namespace

// Failure does not throw. Callers check running() rather than error(), because error_ keeps the
// text of a failed attempt even when a later one succeeds.
Nginx::Nginx(const std::string& root, Options options)
{
    const std::string binary = findNginx();
    if (binary.empty()) {
        error_ = "nginx is not installed (Debian package nginx-light)";
        return;
    }
    static int n = 0;
    prefix_ = (std::filesystem::temp_directory_path() /
               ("dl-nginx-" + std::to_string(::getpid()) + "-" + std::to_string(n++)))
                  .string();
    // nginx creates the temp folders named in the config itself, but not their parent.
    std::filesystem::create_directories(prefix_ + "/tmp");
    if (options.tlsHttp2)
        writeServerPem(prefix_ + "/server.pem", prefix_ + "/server.key");
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
        port_ = freeLoopbackPort();
        tlsPort_ = options.tlsHttp2 ? freeLoopbackPort() : 0;
        std::string tls;
        if (options.tlsHttp2)
            tls = "    listen 127.0.0.1:" + std::to_string(tlsPort_) + " ssl http2;\n    ssl_certificate " + prefix_ +
                  "/server.pem;\n    ssl_certificate_key " + prefix_ + "/server.key;\n";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before nginx reads it. With daemon and master process off, the spawned pid is
        // the server itself, which the later signals and waits depend on.
        std::ofstream(prefix_ + "/nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "error_log " << prefix_ << "/error.log;\npid " << prefix_ << "/nginx.pid;\n"
            << "events { worker_connections 64; }\n"
            << "http {\n  access_log off;\n  default_type application/octet-stream;\n"
            << "  client_body_temp_path " << prefix_ << "/tmp/body;\n  proxy_temp_path " << prefix_ << "/tmp/proxy;\n"
            << "  fastcgi_temp_path " << prefix_ << "/tmp/fastcgi;\n  uwsgi_temp_path " << prefix_ << "/tmp/uwsgi;\n"
            << "  scgi_temp_path " << prefix_ << "/tmp/scgi;\n"
            << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
            << tls << "    root " << root << ";\n"
            << options.serverConfig << "\n"
            << "    location = /.dl-nginx-probe { return 200 \"" << prefix_ << "\"; }\n  }\n}\n";
        const pid_t pid =
            spawnProcess({binary, "-p", prefix_, "-c", prefix_ + "/nginx.conf", "-e", prefix_ + "/error.log"}, {},
                         prefix_ + "/stdout", prefix_ + "/stderr");
        // Only the plain port is probed. nginx exits if any listen address cannot be bound, so an
        // answer covers the TLS port too.
        if (pid > 0 && waitForOurServer(port_, prefix_, std::chrono::seconds(20), pid)) {
            pid_ = pid;
        } else if (pid > 0) {
            ::kill(pid, SIGKILL);
            waitProcess(pid, std::chrono::seconds(5));
            error_ = readFile(prefix_ + "/error.log") + readFile(prefix_ + "/stderr");
        }
    }
}

Nginx::~Nginx()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        if (!waitProcess(pid_, std::chrono::seconds(5))) {
            ::kill(pid_, SIGKILL);
            waitProcess(pid_, std::chrono::seconds(5));
        }
    }
    // This comes after the wait, so a running nginx does not lose its files. The prefix is empty
    // when no nginx was found.
    if (!prefix_.empty())
        std::filesystem::remove_all(prefix_);
}

std::string Nginx::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

std::string Nginx::tlsUrl(const std::string& path) const
{
    // Without the tlsHttp2 option the port is 0 and the address leads nowhere.
    return "https://127.0.0.1:" + std::to_string(tlsPort_) + path;
}

} // namespace dl::test
