// dlcli's options as wget and curl users write them, end to end against the
// loopback server: several addresses and address lists, request headers,
// cookies and sign-in, the rate limit, the output folder and the checksum.
#include "support/Eventually.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include <gmock/gmock.h>

#include <openssl/evp.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

extern char** environ;

using namespace dl::test;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::string hexDigest(const char* name, const std::string& bytes)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &size, EVP_get_digestbyname(name), nullptr);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < size; ++i)
        hex += std::string{kDigits[md[i] >> 4], kDigits[md[i] & 0xF]};
    return hex;
}

std::string sha256(const std::string& bytes) { return hexDigest("SHA256", bytes); }

std::string basicAuthorization(const std::string& user, const std::string& password)
{
    const std::string plain = user + ":" + password;
    std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    out.resize(static_cast<std::size_t>(n));
    return "Basic " + out;
}

struct Requests : ::testing::Test {
    TempDir dir;
    TestServer server;
    std::map<std::string, std::string> env{{"DL_REGISTRY_FILE", dir.file("registry.ini")}};

    void SetUp() override
    {
        const RunResult r = runProcess({DLREG, DOWNLOADER_LIBRARY}, env);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    RunResult dlcli(std::vector<std::string> args)
    {
        args.insert(args.begin(), DLCLI);
        return runProcess(args, env);
    }
    // dlcli run in `folder`, standard input from `input` when it is given.
    RunResult dlcliIn(const std::filesystem::path& folder, std::vector<std::string> args, const std::string& input = {})
    {
        const std::string stdinFile = dir.file("stdin");
        writeFile(stdinFile, input);
        std::vector<std::string> argv{
            "/bin/sh",       "-c",      "cd \"$0\" && f=\"$1\" && shift && exec \"$@\" <\"$f\"",
            folder.string(), stdinFile, DLCLI};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProcess(argv, env);
    }
};

} // namespace

// Every argument an address, or a list of them: each into a file named from
// its address (wget's numbering where the name is taken), one outcome line
// each, every option applying to each.
TEST_F(Requests, SeveralAddressesAndAListEachGetAFileOfTheirOwn)
{
    server.reply("/a.bin", {.body = "first"});
    server.reply("/sub/b.txt", {.body = "second"});
    TempDir work;

    RunResult r = dlcliIn(work.path(), {"--chunk", "4", server.url("/a.bin"), server.url("/sub/b.txt")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(work.file("a.bin")), "first");
    EXPECT_EQ(readFile(work.file("b.txt")), "second");
    EXPECT_THAT(r.err, HasSubstr("saved a.bin (5 bytes)\n"));
    EXPECT_THAT(r.err, HasSubstr("saved b.txt (6 bytes)\n"));

    // A list in a file: blanks at the ends, blank lines, comments and CR LF ends.
    const std::string list = "# mirrors\n\n   " + server.url("/a.bin") + "  \r\n\t# later\n" + server.url("/sub/b.txt");
    writeFile(work.file("list"), list);
    r = dlcliIn(work.path(), {"-q", "-i", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(work.file("a.bin.1")), "first");
    EXPECT_EQ(readFile(work.file("b.txt.1")), "second");

    // On standard input, after an address of the command line, into a folder made for them.
    r = dlcliIn(work.path(), {"-q", "-P", "new/deeper", "-i", "-", server.url("/sub/b.txt")}, server.url("/a.bin"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(work.file("new/deeper/b.txt")), "second");
    EXPECT_EQ(readFile(work.file("new/deeper/a.bin")), "first");
    const auto served = server.requests();
    ASSERT_GE(served.size(), 2u);
    EXPECT_EQ(served[served.size() - 2].path(), "/sub/b.txt"); // in the order given
    EXPECT_EQ(served.back().path(), "/a.bin");

    // A list with a line that is no address is refused before anything connects.
    const std::size_t before = server.requestCount();
    writeFile(work.file("bad"), server.url("/a.bin") + "\nwww.example.com/x\n");
    r = dlcliIn(work.path(), {"-i", "bad"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("dlcli: bad line 2: 'www.example.com/x' is not an address (scheme://...)\n"));
    writeFile(work.file("empty"), "# nothing yet\n\n");
    r = dlcliIn(work.path(), {"-i", "empty"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("dlcli: no address in empty\n"));
    EXPECT_EQ(server.requestCount(), before);
}

// wget's rule: of the statuses other than 0 and 1 the lowest wins, then 1.
// Each address is tried, whatever became of the one before.
TEST_F(Requests, SeveralFailuresGiveWgetsExitStatus)
{
    server.reply("/ok.bin", {.body = "fine"});
    server.reply("/missing", {.status = "HTTP/1.1 404 Not Found", .body = "no"});
    const std::string refused = refusedUrl("/r.bin");
    const std::string wrong = "sha-256=" + std::string(64, '0');
    struct {
        const char* name;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"a 404, then a refused connection", {server.url("/missing"), refused, server.url("/ok.bin")}, 4},
        {"a refused connection, then a 404", {refused, server.url("/missing")}, 4},
        {"a checksum, then a 404", {"--checksum", wrong, server.url("/ok.bin"), server.url("/missing")}, 8},
        {"a checksum alone", {"--checksum", wrong, server.url("/ok.bin"), server.url("/ok.bin")}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        const RunResult r = dlcliIn(work.path(), c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
    }
    // One line for each address, in turn.
    TempDir work;
    const RunResult r = dlcliIn(work.path(), {server.url("/missing"), refused, server.url("/ok.bin")});
    EXPECT_THAT(r.err, HasSubstr("dlcli: " + server.url("/missing") + ": HTTP 404 Not Found\n"));
    EXPECT_THAT(r.err, HasSubstr("dlcli: " + refused + ": Could not connect to the server"));
    EXPECT_THAT(r.err, ::testing::EndsWith("saved ok.bin (4 bytes)\n"));
    EXPECT_EQ(readFile(work.file("ok.bin")), "fine");
}

// The headers, the user agent and the referrer go with every request of
// every address, as the server sees them.
TEST_F(Requests, HeadersAndTheUserAgentReachTheServer)
{
    server.reply("/a", {.body = "a"});
    server.reply("/b", {.body = "b"});
    TempDir work;
    const RunResult r = dlcliIn(work.path(), {"-q", "--header", "X-Trace: t-41", "--header", "Accept:text/plain", "-U",
                                              "Fetcher/2.0 (test)", "--referer", "http://example.com/page",
                                              server.url("/a"), server.url("/b")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 2u);
    for (const RecordedRequest& req : requests) {
        SCOPED_TRACE(req.target);
        EXPECT_EQ(req.header("X-Trace").value_or(""), "t-41");
        EXPECT_EQ(req.header("Accept").value_or(""), "text/plain");
        EXPECT_EQ(req.header("User-Agent").value_or(""), "Fetcher/2.0 (test)");
        EXPECT_EQ(req.header("Referer").value_or(""), "http://example.com/page");
    }
}

// The cookie file's cookies go to their own host and path: not to another
// path, and not to another host a redirect leads to.
TEST_F(Requests, ACookieFilesCookiesGoOnlyToTheirOwnHostAndPath)
{
    TestServer other;
    other.reply("/landing", {.body = "elsewhere"});
    server.reply("/files/f.bin", {.body = "mine"});
    server.reply("/files/away",
                 {.status = "HTTP/1.1 302 Found",
                  .headers = {{"Location", "http://localhost:" + std::to_string(other.port()) + "/landing"}}});
    const std::string cookies = dir.file("cookies.txt");
    writeFile(cookies, "# Netscape HTTP Cookie File\n"
                       "127.0.0.1\tFALSE\t/files\tFALSE\t0\tsid\tc00kie-v4lue\n"
                       "127.0.0.1\tFALSE\t/admin\tFALSE\t0\tadm\tnot-here\n"
                       ".example.com\tTRUE\t/\tFALSE\t0\tex\tnot-here\n");
    TempDir work;
    const RunResult r =
        dlcliIn(work.path(), {"--load-cookies", cookies, server.url("/files/f.bin"), server.url("/files/away")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("c00kie")));
    EXPECT_EQ(readFile(work.file("away")), "elsewhere");
    for (const RecordedRequest& req : server.requests())
        EXPECT_EQ(req.header("Cookie").value_or(""), "sid=c00kie-v4lue") << req.target;
    ASSERT_EQ(other.requestCount(), 1u);
    EXPECT_FALSE(other.requests()[0].header("Cookie")) << "a cookie followed the redirect";
}

namespace {

// What a process leaves where a secret could lie: its files' bytes and extended attributes.
std::vector<std::string> filesHolding(const std::filesystem::path& root, const std::string& secret)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        const std::string path = it->path().string();
        std::string seen = readFile(path);
        char names[4096];
        const ssize_t n = ::listxattr(path.c_str(), names, sizeof names);
        for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
            char value[4096];
            const ssize_t v = ::getxattr(path.c_str(), names + at, value, sizeof value);
            if (v > 0)
                seen.append(value, static_cast<std::size_t>(v));
        }
        if (seen.find(secret) != std::string::npos)
            found.push_back(path);
    }
    return found;
}

// A pseudo-terminal as a shell's session has it: dlcli started in a session
// of its own, the terminal its controlling one, standard input /dev/null.
struct Session {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    pid_t pid = -1;
    std::string shown; // what the terminal showed

    Session() { ::grantpt(master), ::unlockpt(master); }
    ~Session()
    {
        if (pid > 0 && !waitProcess(pid, 0ms)) {
            ::kill(pid, SIGKILL);
            waitProcess(pid, 5s);
        }
        ::close(master);
    }
    void start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra,
               const std::string& out, const std::string& err)
    {
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e)
            envStrings.emplace_back(*e);
        for (const auto& [k, v] : extra)
            envStrings.push_back(k + "=" + v);
        std::vector<std::string> args = argv;
        std::vector<char*> argp, envp;
        for (auto& a : args)
            argp.push_back(a.data());
        argp.push_back(nullptr);
        for (auto& e : envStrings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string slave = ::ptsname(master);
        pid = ::fork();
        if (pid != 0)
            return;
        // Only calls that are safe after a fork of a threaded process.
        ::setsid();
        const int tty = ::open(slave.c_str(), O_RDWR); // the session's controlling terminal now
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (tty < 0 || in < 0 || o < 0 || e < 0)
            ::_exit(126);
        ::dup2(in, 0), ::dup2(o, 1), ::dup2(e, 2);
        ::close(master);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    void read() { appendAvailable(master, shown); }
};

} // namespace

// --ask-password: asked on the terminal with its echo off; the password goes
// to the server of the address (its redirects to its own host included) and
// nowhere else: no command line, no output, no file, no other host.
TEST_F(Requests, APasswordAskedForGoesToItsServerAndNowhereElse)
{
    const std::string password = "s3cret-Pw";
    TestServer other;
    other.reply("/landing", {.body = "elsewhere"});
    server.reply("/p.bin", {.body = "private"});
    server.reply("/away", {.status = "HTTP/1.1 302 Found", .headers = {{"Location", other.url("/landing")}}});
    TempDir work;
    Session session;
    ASSERT_GE(session.master, 0);
    session.start({DLCLI, "-P", work.path().string(), "--user", "bob", "--ask-password", server.url("/p.bin"),
                   server.url("/away")},
                  env, dir.file("out"), dir.file("err"));
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(eventually([&] {
        session.read();
        return session.shown.find("Password for user 'bob': ") != std::string::npos;
    })) << session.shown;
    // While it waits for the answer: neither its arguments nor its environment hold one.
    const std::string proc = "/proc/" + std::to_string(session.pid);
    EXPECT_THAT(readFile(proc + "/cmdline"), Not(HasSubstr(password)));
    ASSERT_EQ(::write(session.master, (password + "\n").data(), password.size() + 1),
              static_cast<ssize_t>(password.size() + 1));
    std::optional<int> status;
    ASSERT_TRUE(eventually([&] {
        session.read();
        return (status = waitProcess(session.pid, 0ms)).has_value();
    }));
    session.read();
    EXPECT_EQ(*status, 0) << readFile(dir.file("err"));
    EXPECT_EQ(readFile(work.file("p.bin")), "private");
    EXPECT_THAT(session.shown, Not(HasSubstr(password))) << "the password was echoed";
    EXPECT_THAT(readFile(dir.file("out")) + readFile(dir.file("err")), Not(HasSubstr(password)));
    EXPECT_THAT(filesHolding(work.path(), password), ::testing::IsEmpty());
    EXPECT_THAT(filesHolding(std::getenv("HOME"), password), ::testing::IsEmpty());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const RecordedRequest& req : requests)
        EXPECT_EQ(req.header("Authorization").value_or(""), basicAuthorization("bob", password)) << req.target;
    ASSERT_EQ(other.requestCount(), 1u);
    EXPECT_FALSE(other.requests()[0].header("Authorization")) << "the password followed the redirect";

    // Without a terminal to ask on, nothing connects.
    const std::size_t before = server.requestCount();
    const RunResult r = dlcli({"--user", "bob", "--ask-password", server.url("/p.bin")});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("dlcli: --ask-password needs a terminal to ask on\n"));
    EXPECT_EQ(server.requestCount(), before);
}

// --netrc: the sign-in that ~/.netrc holds for the address's host, for the
// user asked for or its first; without the option, none is sent.
TEST_F(Requests, NetrcSignsInAsItSaysForTheHost)
{
    server.reply("/n.bin", {.body = "n"});
    const std::string netrc = std::string(std::getenv("HOME")) + "/.netrc";
    writeFile(netrc, "machine example.com login eve password wrong\n"
                     "machine 127.0.0.1 login ann password n3trc-pw\n"
                     "machine 127.0.0.1 login bob password b0b-pw\n");
    ::chmod(netrc.c_str(), 0600);
    struct {
        const char* name;
        std::vector<std::string> options;
        std::string authorization;
    } cases[] = {
        {"its first login for the host", {"--netrc"}, basicAuthorization("ann", "n3trc-pw")},
        {"the user asked for", {"--netrc", "--user", "bob"}, basicAuthorization("bob", "b0b-pw")},
        {"not without --netrc", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-q", "-o", dir.file("n.bin"), server.url("/n.bin")});
        const RunResult r = dlcli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(server.requests().back().header("Authorization").value_or(""), c.authorization);
    }
    std::filesystem::remove(netrc);
}

// The limit holds from the first byte: a body that every buffer on the way
// would take at once still takes its time. Only the least time is asserted,
// which no load on the machine can undercut.
TEST_F(Requests, ALimitedRateHoldsFromTheFirstByte)
{
    constexpr std::size_t kBody = 384 * 1024;
    server.reply("/r.bin", {.generatedSize = kBody, .seed = 51});
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = dlcli({"--limit-rate", "256k", "-o", dir.file("r.bin"), server.url("/r.bin")});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(dir.file("r.bin")) == generatedBytes(51, 0, kBody));
    EXPECT_GE(took, 1200ms) << "384 KiB at 256 KiB a second came faster";
}

// -P is refused by name when it is no folder, before anything connects.
TEST_F(Requests, AnOutputFolderThatIsAFileIsRefusedByName)
{
    server.reply("/f", {.body = "f"});
    writeFile(dir.file("plain"), "a file");
    const RunResult r = dlcli({"--output-dir", dir.file("plain"), server.url("/f")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "dlcli: " + dir.file("plain") + " (-P): not a folder\n");
    EXPECT_EQ(readFile(dir.file("plain")), "a file");
    EXPECT_EQ(server.requestCount(), 0u);
}

// --checksum: a file that matches is saved; one that does not never takes the
// name: an earlier copy stays as it was, and the new bytes lie in NAME.part.
TEST_F(Requests, AChecksumSavesTheRightFileAndRefusesAWrongOne)
{
    const std::string body = generatedBytes(52, 0, 100000);
    server.reply("/c.bin", {.body = body});
    const std::string right = "sha-256=" + sha256(body);
    const std::string wrong = "sha-256=" + sha256("another file");
    struct {
        const char* name;
        std::string checksum;
        std::optional<std::string> earlier;
        int status;
        std::optional<std::string> named, part; // what NAME and NAME.part hold after; nullopt: nothing
    } cases[] = {
        {"right", right, std::nullopt, 0, body, std::nullopt},
        {"right over an earlier copy", right, "old copy", 0, body, std::nullopt},
        {"sha-512 in capitals", "SHA-512=" + hexDigest("SHA512", body), std::nullopt, 0, body, std::nullopt},
        {"wrong", wrong, std::nullopt, 1, std::nullopt, body},
        {"wrong over an earlier copy", wrong, "old copy", 1, "old copy", body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        const std::string target = work.file("c.bin");
        if (c.earlier)
            writeFile(target, *c.earlier);
        const RunResult r = dlcli({"--chunk", "8192", "--checksum", c.checksum, server.url("/c.bin"), target});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(std::filesystem::exists(target) ? std::optional(readFile(target)) : std::nullopt, c.named);
        const std::string part = target + ".part";
        EXPECT_EQ(std::filesystem::exists(part) ? std::optional(readFile(part)) : std::nullopt, c.part);
        EXPECT_THAT(hiddenFiles(work.path()), ::testing::IsEmpty());
        if (c.status == 0) {
            EXPECT_THAT(r.err, ::testing::EndsWith("saved " + target + " (100000 bytes)\n"));
        } else {
            EXPECT_THAT(r.err, ::testing::EndsWith("dlcli: " + server.url("/c.bin") + ": checksum mismatch: expected " +
                                                   wrong.substr(8) + ", got " + sha256(body) + "\n"));
            EXPECT_THAT(r.err, Not(HasSubstr("saved ")));
        }
    }
}

// Over what was there already: a part that -c continues, and the part of a
// cut attempt that --retry continues, count in the checksum.
TEST_F(Requests, AChecksumCoversThePartAResumeOrARetryContinues)
{
    Resource res;
    res.body = generatedBytes(53, 0, 200000);
    res.etag = "\"c1\"";
    server.resource("/r.bin", res);
    const std::string right = "sha-256=" + sha256(res.body);
    const std::string target = dir.file("r.bin");

    writeFile(target, res.body.substr(0, 70000));
    RunResult r = dlcli({"-c", "--checksum", right, server.url("/r.bin"), target});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(target) == res.body);
    EXPECT_EQ(server.requests().back().header("Range").value_or(""), "bytes=70000-");

    // A part of another file: continued as asked, and then refused, out of
    // the name it was continued under.
    writeFile(target, std::string(70000, 'x'));
    std::filesystem::remove(target + ".part");
    r = dlcli({"-c", "--checksum", right, server.url("/r.bin"), target});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("checksum mismatch: expected " + right.substr(8)));
    EXPECT_FALSE(std::filesystem::exists(target)) << "a file that failed its checksum kept its name";
    EXPECT_TRUE(readFile(target + ".part") == std::string(70000, 'x') + res.body.substr(70000));
    std::filesystem::remove(target + ".part");

    // The first attempt cut at half: the retry continues it, and the whole is checked.
    auto served = std::make_shared<std::atomic<int>>(0);
    server.handle("/cut.bin", [res, served](const RecordedRequest& req) {
        Reply reply = serveResource(res, req);
        if ((*served)++ == 0)
            reply.closeAfter = 100000;
        return reply;
    });
    r = dlcli({"--retry", "1", "--checksum", right, server.url("/cut.bin"), dir.file("cut.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(dir.file("cut.bin")) == res.body);
    EXPECT_EQ(server.requests().back().header("Range").value_or(""), "bytes=100000-");
}
