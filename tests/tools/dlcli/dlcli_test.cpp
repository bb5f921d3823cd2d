// dlcli end to end: registered with dlreg, run as a process against the
// loopback server.
#include "support/Eventually.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <filesystem>
#include <sstream>
#include <thread>

using namespace dl::test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

struct Cli : ::testing::Test {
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
};

} // namespace

TEST_F(Cli, DownloadsAndReportsOutcomeInItsExitStatus)
{
    const std::string body = generatedBytes(41, 0, 300000);
    server.reply("/f.bin", {.body = body});
    server.reply("/missing", {.status = "HTTP/1.1 404 Not Found", .body = "no"});
    const std::string target = dir.file("f.bin");

    RunResult r = dlcli({"--chunk", "8192", server.url("/f.bin"), target});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(target) == body);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, Not(HasSubstr("Download Successful!"))); // the control's texts only with -v
    EXPECT_THAT(r.err, HasSubstr("100% 293.0 KiB of 293.0 KiB"));
    EXPECT_THAT(r.err, ::testing::EndsWith("saved " + target + " (300000 bytes)\n"));
    EXPECT_EQ(server.requests()[0].header("User-Agent").value_or(""), "Downloader/" DL_VERSION);

    r = dlcli({"--quiet", "--chunk=8192", server.url("/f.bin"), "-o", dir.file("quiet.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(readFile(dir.file("quiet.bin")) == body);

    // The summary names the file the control wrote, here renamed to the address's extension.
    r = dlcli({"--keep-type", "--chunk=8192", server.url("/f.bin"), dir.file("k.tmp")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, ::testing::EndsWith("saved " + dir.file("k.bin") + " (300000 bytes)\n"));

    r = dlcli({server.url("/missing"), dir.file("m.bin")});
    EXPECT_EQ(r.status, 8); // the server answered, but not with the file
    EXPECT_EQ(r.err, "dlcli: " + server.url("/missing") + ": HTTP 404 Not Found\n");

    // A chunk the control refuses, from a bag (the command line refuses it itself).
    writeFile(dir.file("one.bag"), "\"CHUNK\" Long 1\n");
    r = dlcli({"-v", "--bag", dir.file("one.bag"), server.url("/f.bin"), dir.file("c.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err,
                HasSubstr("Error Downloading File from : " + server.url("/f.bin") + " (the control's error code 1)"));
}

TEST_F(Cli, AFailureSaysWhyAfterTheControlsError)
{
    server.reply("/500", {.status = "HTTP/1.1 500 Internal Server Error", .body = "oops"});
    const std::string refused = refusedUrl("/x");
    struct {
        std::string url, error, cause;
        int status;
    } cases[] = {
        {server.url("/500"), "dlcli: Error Reading File Headers. (the control's error code 3)",
         "HTTP 500 Internal Server Error", 8},
        {refused, "dlcli: Error Reading File Headers. (the control's error code 3)",
         "Could not connect to the server: Failed to connect to 127.0.0.1 port", 4},
    };
    for (const auto& c : cases) {
        const RunResult r = dlcli({"-q", "-v", c.url, dir.file("x")});
        EXPECT_EQ(r.status, c.status);
        EXPECT_THAT(r.err, HasSubstr(c.error + "\ndlcli: " + c.url + ": " + c.cause)) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Cli, SettingsFromABagAndTheCommandLineWinsOverIt)
{
    const std::string body = generatedBytes(43, 0, 50000);
    server.reply("/b.bin", {.body = body});
    const std::string bag = dir.file("saved.bag");
    writeFile(bag, "\"URL\" Text \"" + server.url("/b.bin") + "\"\n\"CHUNK\" Long 1\n");

    RunResult r = dlcli({"--bag", bag, "-o", dir.file("b1")});
    EXPECT_EQ(r.status, 1) << r.err; // the bag's address and its chunk of 1
    EXPECT_EQ(server.requestCount(), 1u);
    r = dlcli({"--bag", bag, "--chunk", "4096", "-o", dir.file("b2")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(dir.file("b2")) == body);

    // A bag that cannot be read is a usage error.
    r = dlcli({"--bag", dir.file("absent.bag"), server.url("/b.bin")});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("absent.bag"));
    writeFile(dir.file("broken.bag"), "\"CHUNK\" Long\n");
    r = dlcli({"--bag", dir.file("broken.bag"), server.url("/b.bin")});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("line 1"));
    // One that is there but no file is not called missing.
    std::filesystem::create_directory(dir.file("folder.bag"));
    r = dlcli({"--bag", dir.file("folder.bag"), server.url("/b.bin")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dlcli: " + dir.file("folder.bag") + " is not a regular file\n");
    // So is one whose chunk size the control refuses, as the property page would.
    writeFile(dir.file("comma.bag"), "\"CHUNK\" Text \"65,536\"\n");
    r = dlcli({"--bag", dir.file("comma.bag"), server.url("/b.bin")});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("comma.bag: the CHUNK value \"65,536\" is not a whole number"));
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(Cli, FileNamedFromTheAddressInTheCurrentFolder)
{
    server.reply("/dir/pkg.tar.gz", {.body = "tarball"});
    server.reply("/", {.body = "<html>"});
    server.reply("/q/name.txt", {.body = "query"});
    server.reply("/my%20file.txt", {.body = "blank"});
    server.reply("/a%2Fb", {.body = "slash"});
    struct {
        std::string path, file, body;
    } cases[] = {
        {"/dir/pkg.tar.gz", "pkg.tar.gz", "tarball"},
        {"/", "index.html", "<html>"},
        {"/q/name.txt?x=1#top", "name.txt", "query"},
        {"/my%20file.txt", "my file.txt", "blank"},
        {"/a%2Fb", "a%2Fb", "slash"}, // decoded, it would name a folder
    };
    for (const auto& c : cases) {
        const RunResult r = runProcess(
            {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" -q \"$2\"", dir.path().string(), DLCLI, server.url(c.path)},
            env);
        EXPECT_EQ(r.status, 0) << c.path << ": " << r.err;
        EXPECT_EQ(readFile(dir.file(c.file)), c.body) << c.path;
    }
}

// -J (--content-disposition): where the address would name the file, the
// reply's Content-Disposition does, as one plain file of the folder; a name
// asked for stays, and without -J the header changes nothing.
TEST_F(Cli, ContentDispositionNamesTheFileWhereTheAddressWould)
{
    server.reply("/get",
                 {.headers = {{"Content-Disposition",
                               "attachment; filename=\"EUR rates.csv\"; filename*=UTF-8''%E2%82%AC%20rates.csv"}},
                  .body = "rates"});
    server.reply("/sneaky",
                 {.headers = {{"Content-Disposition", "attachment; filename=\"../../.profile\""}}, .body = "x"});
    server.reply("/plain%20name", {.body = "none"});
    struct Case {
        const char* name;
        std::vector<std::string> args; // in the test's folder
        const char* saved;
        std::string body;
    };
    const Case cases[] = {
        {"StarFirst", {"-J", "/get"}, "\u20AC rates.csv", "rates"},
        {"LongName", {"--content-disposition", "/sneaky"}, "profile", "x"},
        {"NoHeaderTheAddress", {"-J", "/plain%20name"}, "plain name", "none"},
        {"WithoutJ", {"/get"}, "get", "rates"},
        {"NameAskedFor", {"-J", "/get", "mine.csv"}, "mine.csv", "rates"},
        {"NothingReplaced", {"-J", "/get"}, "\u20AC rates.csv.1", "rates"}, // the first case's file is there
        {"IntoTheFolder", {"-J", "-P", "sub", "/get"}, "sub/\u20AC rates.csv", "rates"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir.path().string(), DLCLI, "-q"};
        for (const std::string& a : c.args)
            argv.push_back(a.front() == '/' ? server.url(a) : a);
        const RunResult r = runProcess(argv, env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(dir.file(c.saved)), c.body);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file(".profile")));
}

TEST_F(Cli, FileNamesAreBytesNotText)
{
    // Not UTF-8: written under exactly this name, so a resume finds it again.
    const std::string target = dir.file("caf\xE9-\xFF.bin");
    Resource res;
    res.body = generatedBytes(44, 0, 20000);
    res.etag = "\"n1\"";
    server.resource("/n.bin", res);
    RunResult r = dlcli({"-q", server.url("/n.bin"), target});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(target) == res.body);

    writeFile(target, res.body.substr(0, 5000));
    r = dlcli({"-q", "--resume", server.url("/n.bin"), target});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(target) == res.body);
    EXPECT_EQ(server.requests().back().header("Range").value_or(""), "bytes=5000-");
}

TEST_F(Cli, PromptOverwriteWithoutATerminalFailsAtOnce)
{
    server.reply("/p.bin", {.body = "new"});
    const std::string target = dir.file("p.bin");
    writeFile(target, "old copy");
    const RunResult r = dlcli({"--prompt-overwrite", server.url("/p.bin"), target}); // stdin is /dev/null
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("--prompt-overwrite needs a terminal"));
    EXPECT_EQ(readFile(target), "old copy");
    // The same when the setting comes from a bag.
    writeFile(dir.file("ask.bag"), "\"PromptOverwrite\" Flag -1\n");
    EXPECT_EQ(dlcli({"--bag", dir.file("ask.bag"), server.url("/p.bin"), target}).status, 2);
    EXPECT_EQ(readFile(target), "old copy");
}

// The control asks only before replacing a file: with nothing to replace, or
// on a resume, nobody needs to answer.
TEST_F(Cli, PromptOverwriteFailsOnlyWhenTheQuestionWouldBeAsked)
{
    Resource res;
    res.body = generatedBytes(46, 0, 6000);
    res.etag = "\"q1\"";
    server.resource("/q.bin", res);
    writeFile(dir.file("ask.bag"), "\"PromptOverwrite\" Flag -1\n");
    const std::string target = dir.file("q.bin");

    RunResult r = dlcli({"-q", "--bag", dir.file("ask.bag"), server.url("/q.bin"), target});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(target) == res.body);

    writeFile(target, res.body.substr(0, 2000));
    r = dlcli({"-q", "--prompt-overwrite", "-c", server.url("/q.bin"), target});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(target) == res.body);

    // A hidden file is no file the control would ask about.
    writeFile(dir.file(".hidden"), "x");
    r = dlcli({"-q", "--prompt-overwrite", server.url("/q.bin"), dir.file(".hidden")});
    EXPECT_EQ(r.status, 0) << r.err;
}

// The classes wget uses, so a script can tell a missing file from a dead network.
TEST_F(Cli, TheExitStatusNamesTheClassOfTheFailure)
{
    server.reply("/ok", {.body = "fine"});
    server.reply("/404", {.status = "HTTP/1.1 404 Not Found", .body = "no"});
    server.reply("/cut", {.body = generatedBytes(47, 0, 9000), .closeAfter = 3000});
    server.reply("/part", {.status = "HTTP/1.1 206 Partial Content",
                           .headers = {{"Content-Range", "bytes 0-99/5000"}},
                           .body = std::string(100, 'p')});
    TestServer tls({.tls = true});
    tls.reply("/ok", {.body = "fine"});
    std::filesystem::create_directories(dir.file("ro"));
    std::filesystem::permissions(dir.file("ro"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    writeFile(dir.file("one.bag"), "\"CHUNK\" Long 1\n");
    const bool root = ::geteuid() == 0;
    struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{server.url("/ok"), dir.file("ok")}, 0},
        {{"--bogus", server.url("/ok")}, 2},
        {{"--bag", dir.file("absent.bag"), server.url("/ok")}, 2},
        {{"--bag", dir.file("one.bag"), server.url("/ok"), dir.file("c")}, 1},
        {{server.url("/ok"), dir.file("no/such/folder/f")}, 3},
        {{"-c", server.url("/ok"), dir.file("nothing-to-resume")}, 0}, // as wget -c: the whole file
        {{refusedUrl("/x"), dir.file("r")}, 4},
        {{server.url("/cut"), dir.file("cut")}, 4},
        {{tls.url("/ok"), dir.file("tls")}, 5}, // the test CA is not trusted here
        {{server.url("/404"), dir.file("404")}, 8},
        {{server.url("/part"), dir.file("part")}, 8},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = dlcli(args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    }
    if (!root) {
        const RunResult r = dlcli({"-q", server.url("/ok"), dir.file("ro/f")});
        EXPECT_EQ(r.status, 3) << r.err;
    }
    const RunResult help = dlcli({"--help"});
    for (const char* line : {"  3  a file or folder", "  4  the network", "  5  TLS", "  8  the server answered"})
        EXPECT_THAT(help.out, HasSubstr(line));
    const std::string man = readFile(DLCLI_MAN);
    for (const char* status : {".B 0\n", ".B 1\n", ".B 2\n", ".B 3\n", ".B 4\n", ".B 5\n", ".B 8\n", ".BR 130 "})
        EXPECT_THAT(man, HasSubstr(status));
}

TEST_F(Cli, DashWritesTheBodyToStandardOutput)
{
    const std::string body = generatedBytes(48, 0, 700000);
    server.reply("/s.bin", {.body = body});
    RunResult r = dlcli({"--chunk", "8192", "-o", "-", server.url("/s.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == body) << r.out.size();
    EXPECT_THAT(r.err, Not(HasSubstr("Download Successful!")));
    EXPECT_THAT(r.err, ::testing::EndsWith("wrote 700000 bytes to standard output\n"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("-")));

    // Into a file the shell opened to append to: appended, nothing cut or replaced.
    writeFile(dir.file("log"), "before\n");
    r = runProcess({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" -q \"$2\" - >> log", dir.path().string(), DLCLI,
                    server.url("/s.bin")},
                   env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(dir.file("log")) == "before\n" + body);
    EXPECT_FALSE(std::filesystem::exists(dir.file("-")));

    // A reader that goes away: a file error, not a hang.
    r = runProcess({"/bin/sh", "-c",
                    "{ \"$0\" -q --chunk 1024 -o - \"$1\"; echo $? > \"$2\"; } | head -c 10 >/dev/null", DLCLI,
                    server.url("/s.bin"), dir.file("status")},
                   env);
    EXPECT_EQ(readFile(dir.file("status")), "3\n") << r.err;
    EXPECT_EQ(r.err, "") << "a quiet run says nothing of a reader that stopped, as curl -s and wget -q";

    for (const std::vector<std::string>& args : {std::vector<std::string>{"-c", "-o", "-", server.url("/s.bin")},
                                                 std::vector<std::string>{"--keep-type", server.url("/s.bin"), "-"}}) {
        r = dlcli(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_THAT(r.err, HasSubstr("standard output"));
    }
}

TEST_F(Cli, ResumingAFileThatIsWholeSaysItWasAlreadyComplete)
{
    Resource res;
    res.body = generatedBytes(49, 0, 4000);
    res.etag = "\"w1\"";
    server.resource("/w.bin", res);
    const std::string target = dir.file("w.bin");
    writeFile(target, res.body);
    const RunResult r = dlcli({"-c", server.url("/w.bin"), target});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, ::testing::EndsWith(target + " was already complete (4000 bytes)\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("saved")));
    EXPECT_TRUE(readFile(target) == res.body);
}

// dlcli's own line counts in one unit system, and says 100% only when every
// byte is in: here the first chunk ends at 99.7%, which rounds to 100.
TEST_F(Cli, TheProgressLineKeepsToOneUnitSystemAndSays100OnlyAtTheEnd)
{
    const std::string body = generatedBytes(50, 0, 300000);
    server.reply("/u.bin", {.body = body});
    const RunResult r = dlcli({"--chunk", "299000", server.url("/u.bin"), dir.file("u.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.err);
    int hundreds = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find('%') == std::string::npos)
            continue;
        EXPECT_THAT(line, ::testing::MatchesRegex(
                              "[0-9]+% [0-9.]+ (B|KiB|MiB) of [0-9.]+ (B|KiB|MiB) ([0-9.]+ (B|KiB|MiB|GiB)/s)?"));
        if (line.starts_with("100%")) {
            ++hundreds;
            EXPECT_THAT(line, ::testing::StartsWith("100% 293.0 KiB of 293.0 KiB"));
        }
    }
    EXPECT_EQ(hundreds, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("99% 292.0 KiB of 293.0 KiB"));
}

// A password in the address and escape sequences in the server's texts stay
// off the terminal.
TEST_F(Cli, MessagesShowNoPasswordAndNoControlCharactersOfTheServer)
{
    server.reply("/404", {.status = "HTTP/1.1 404 Not Found", .body = "no"});
    server.reply("/ctl", {.status = "HTTP/1.1 500 Oops\x1b]0;owned\x07\x1b[2K\x9b"
                                    "31m",
                          .body = "x"});
    server.reply("/cut", {.body = std::string(5000, 'c'), .closeAfter = 100});
    const std::string withPassword = "http://ann:s3cr3tPW@127.0.0.1:" + std::to_string(server.port());
    for (const char* path : {"/404", "/cut"}) {
        const RunResult r = dlcli({"-q", withPassword + path, dir.file("x")});
        EXPECT_NE(r.status, 0);
        EXPECT_THAT(r.err, Not(HasSubstr("s3cr3tPW"))) << r.err;
        EXPECT_THAT(r.err, Not(HasSubstr("ann:"))) << r.err;
    }
    const RunResult cut = dlcli({"-q", "-v", withPassword + "/cut", dir.file("x")});
    EXPECT_THAT(cut.err, HasSubstr("Error Downloading File from : " + server.url("/cut")));
    EXPECT_THAT(cut.err, HasSubstr("dlcli: " + server.url("/cut") + ": "));

    const RunResult r = dlcli({server.url("/ctl"), dir.file("ctl")});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\xc2\x9b"), std::string::npos) << r.err;
    EXPECT_THAT(r.err, HasSubstr("HTTP 500 Oops\\x1B]0;owned\\x07\\x1B[2K\\u009B31m"));
}

TEST_F(Cli, AClosedPipeOnStandardErrorDoesNotEndTheDownload)
{
    Reply slow;
    slow.generatedSize = 100 * 1024;
    slow.seed = 45;
    slow.bodyDelayPerKiB = std::chrono::milliseconds(3); // the reader is gone well before the end
    server.reply("/pipe.bin", slow);
    const std::string body = generatedBytes(45, 0, *slow.generatedSize);
    const std::string target = dir.file("pipe.bin");
    // The reader takes one byte and goes; dlcli's status lines then meet a closed pipe.
    const RunResult r = runProcess({"/bin/sh", "-c",
                                    "{ \"$0\" --chunk 1024 \"$1\" \"$2\"; echo $? > \"$3\"; } 2>&1 | "
                                    "{ head -c 1 >/dev/null; }",
                                    DLCLI, server.url("/pipe.bin"), target, dir.file("status")},
                                   env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir.file("status")), "0\n");
    EXPECT_TRUE(readFile(target) == body);
}

TEST_F(Cli, ResumesAPartlyWrittenFile)
{
    Resource res;
    res.body = generatedBytes(42, 0, 100000);
    res.etag = "\"r1\"";
    server.resource("/r.bin", res);
    const std::string target = dir.file("r.bin");
    writeFile(target, res.body.substr(0, 1500));

    const RunResult r = dlcli({"--resume", server.url("/r.bin"), target});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(target) == res.body);
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.requests()[1].header("Range").value_or(""), "bytes=1500-");
}

TEST_F(Cli, InterruptCancelsAndKeepsThePartWritten)
{
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        // Throttled to seconds for the whole body, so the interrupt that follows
        // dlcli's 25% line falls before the end however slow the machine.
        Reply slow;
        slow.generatedSize = 4 * 1024 * 1024;
        slow.bodyDelayPerKiB = std::chrono::milliseconds(2);
        server.reply("/slow", slow);
        const std::string target = dir.file("slow" + std::to_string(sig));
        const pid_t pid =
            spawnProcess({DLCLI, "-v", server.url("/slow"), target}, env, dir.file("out"), dir.file("err"));
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(eventually([&] { return readFile(dir.file("err")).find("\n25% ") != std::string::npos; }))
            << "no progress line: " << readFile(dir.file("err"));
        ::kill(pid, sig);
        const auto status = waitProcess(pid, std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value());
        const std::string err = readFile(dir.file("err"));
        EXPECT_EQ(*status, -sig) << err; // ended by the signal itself, after its clean-up
        EXPECT_THAT(err, HasSubstr("Cancelled."));
        EXPECT_THAT(err, HasSubstr("interrupted; the part written stays in " + target));
        EXPECT_EQ(readFile(dir.file("out")), "");
        const std::string part = readFile(target);
        EXPECT_GT(part.size(), 0u);
        EXPECT_LT(part.size(), *slow.generatedSize);
        EXPECT_TRUE(part == generatedBytes(slow.seed, 0, part.size()));
    }
}

TEST_F(Cli, InterruptInAHeaderWaitEndsWellBeforeTheHeaderTimeout)
{
    server.reply("/never", {.stallBeforeHeaders = true});
    const std::string target = dir.file("never.bin");
    const pid_t pid = spawnProcess({DLCLI, server.url("/never"), target}, env, dir.file("out"), dir.file("err"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(server.waitForRequests(1));
    ::kill(pid, SIGINT);
    // 20 s leaves a loaded machine its slack and is still far below the 60 s
    // header timeout the control would wait out if it missed the cancel.
    const auto status = waitProcess(pid, std::chrono::seconds(20));
    if (!status)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, -SIGINT);
    EXPECT_THAT(readFile(dir.file("err")), ::testing::EndsWith("dlcli: interrupted\n")); // no file was made
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(Cli, InterruptBeforeTheFirstByteLeavesAnOldCopyAndSaysSo)
{
    server.reply("/never", {.stallBeforeHeaders = true});
    const std::string target = dir.file("kept.bin");
    writeFile(target, "the user's copy");
    const pid_t pid = spawnProcess({DLCLI, server.url("/never"), target}, env, dir.file("out"), dir.file("err"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(server.waitForRequests(1));
    ::kill(pid, SIGTERM);
    const auto status = waitProcess(pid, std::chrono::seconds(20));
    if (!status)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, -SIGTERM);
    EXPECT_THAT(readFile(dir.file("err")), ::testing::EndsWith("dlcli: interrupted; " + target + " is as it was\n"));
    EXPECT_EQ(readFile(target), "the user's copy");
}

namespace {

// A signal at a chosen point of a download, and what it must leave.
struct SignalRow {
    const char* name;
    Reply reply;
    std::vector<std::string> options;
    bool earlierCopy; // the target holds an earlier copy
    std::string waitFor; // the status line after which the signal comes
    // InPart: the earlier copy as it was, what arrived in the part beside it;
    // PartAlone: the same with nothing under the name.
    enum { AsItWas, WhatArrived, NoFile, InPart, PartAlone } leaves;
    std::string savedAs; // the file written, when not the one named (--keep-type)
};

std::vector<SignalRow> signalRows()
{
    using namespace std::chrono_literals;
    const std::string opening = "For DATA Input.", receiving = "Recieving File, Inputting DATA to File.";
    Reply held; // 100 KB of 1 MB, then nothing
    held.generatedSize = 1000 * 1000;
    held.seed = 61;
    held.stallAfter = 100 * 1000;
    Reply headersOnly = held;
    headersOnly.stallAfter = 0;
    Reply trickle; // one byte every 100 ms
    trickle.generatedSize = 40;
    trickle.seed = 61;
    trickle.bodyDelayPerByte = 100ms;
    return {
        {"the body held after 100 KB", held, {}, true, receiving, SignalRow::InPart},
        {"the body held after 100 KB, with no earlier copy", held, {}, false, receiving, SignalRow::WhatArrived},
        {"before the first byte", headersOnly, {}, true, opening, SignalRow::AsItWas},
        {"before the first byte, with no earlier copy", headersOnly, {}, false, opening, SignalRow::NoFile},
        {"a trickle in chunks of 8", trickle, {"--chunk", "8"}, true, opening, SignalRow::AsItWas},
        {"the body held, under the address's extension",
         held,
         {"--keep-type"},
         false,
         receiving,
         SignalRow::WhatArrived,
         "k.bin"},
        // The whole file anew beside the part it would replace: what arrived of it stays.
        {"a resume answered by a whole 200, held after 100 KB", held, {"-c"}, true, receiving, SignalRow::InPart},
        // A body to be checked goes beside the name until it is whole.
        {"the body held, with a checksum and no earlier copy",
         held,
         {"--checksum", "sha-256=" + std::string(64, '0')},
         false,
         receiving,
         SignalRow::PartAlone},
    };
}

} // namespace

// Ctrl-C, SIGTERM and SIGHUP: the cancel ends the read at once, what arrived
// is written out, no late byte replaces the earlier copy, no hidden part is
// left, and dlcli ends by the signal after saying what stays.
TEST_F(Cli, EverySignalWritesOutWhatArrivedAndEndsByThatSignal)
{
    for (const SignalRow& row : signalRows()) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(row.name) + ", signal " + std::to_string(sig));
            TempDir work;
            server.reply("/k.bin", row.reply);
            const std::string named = work.file("k.tmp");
            const std::string target = row.savedAs.empty() ? named : work.file(row.savedAs);
            if (row.earlierCopy)
                writeFile(target, "the user's copy");
            std::vector<std::string> args{DLCLI, "-v"};
            args.insert(args.end(), row.options.begin(), row.options.end());
            args.insert(args.end(), {server.url("/k.bin"), named});
            const pid_t pid = spawnProcess(args, env, work.file("out"), work.file("err"));
            ASSERT_GT(pid, 0);
            const bool reached =
                eventually([&] { return readFile(work.file("err")).find(row.waitFor) != std::string::npos; });
            ::kill(pid, sig);
            const auto status = waitProcess(pid, std::chrono::seconds(20));
            if (!status)
                ::kill(pid, SIGKILL);
            ASSERT_TRUE(reached) << readFile(work.file("err"));
            ASSERT_TRUE(status.has_value());
            const std::string err = readFile(work.file("err"));
            EXPECT_EQ(*status, -sig) << err;
            EXPECT_THAT(err, HasSubstr("Cancelled."));
            switch (row.leaves) {
            case SignalRow::AsItWas:
                EXPECT_THAT(err, ::testing::EndsWith("dlcli: interrupted; " + target + " is as it was\n"));
                EXPECT_EQ(readFile(target), "the user's copy");
                break;
            case SignalRow::NoFile:
                EXPECT_THAT(err, ::testing::EndsWith("dlcli: interrupted\n"));
                EXPECT_FALSE(std::filesystem::exists(target)) << "an empty file was left";
                break;
            case SignalRow::WhatArrived:
            case SignalRow::InPart:
            case SignalRow::PartAlone: {
                const bool beside = row.leaves != SignalRow::WhatArrived;
                EXPECT_THAT(err, ::testing::EndsWith(row.leaves == SignalRow::InPart
                                                         ? "dlcli: interrupted; " + target +
                                                               " is as it was, the part written stays in " + target +
                                                               ".part\n"
                                                         : "dlcli: interrupted; the part written stays in " + target +
                                                               (beside ? ".part\n" : "\n")));
                if (row.leaves == SignalRow::InPart) {
                    EXPECT_EQ(readFile(target), "the user's copy");
                }
                if (row.leaves == SignalRow::PartAlone) {
                    EXPECT_FALSE(std::filesystem::exists(target));
                }
                const std::string part = readFile(beside ? target + ".part" : target);
                EXPECT_FALSE(part.empty()) << "what arrived was lost";
                EXPECT_LE(part.size(), *row.reply.stallAfter);
                EXPECT_TRUE(part == generatedBytes(row.reply.seed, 0, part.size()));
                break;
            }
            }
            EXPECT_THAT(hiddenFiles(work.path()), ::testing::IsEmpty());
        }
    }
}

// A process killed outright leaves its hidden part; the next download of the
// same target removes it, and only parts whose process is gone.
TEST_F(Cli, AHiddenPartOfAKilledProcessGoesAtTheNextDownload)
{
    Reply held;
    held.generatedSize = 50000;
    held.stallAfter = 0;
    server.reply("/h.bin", held);
    const std::string target = dir.file("h.bin");
    writeFile(target, "the user's copy");
    const pid_t pid = spawnProcess({DLCLI, server.url("/h.bin"), target}, env, dir.file("out"), dir.file("err"));
    ASSERT_GT(pid, 0);
    const bool made = eventually([&] { return !hiddenFiles(dir.path()).empty(); });
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(waitProcess(pid, std::chrono::seconds(20)).has_value());
    ASSERT_TRUE(made);
    // One of a process that still runs: this one.
    const std::string live = ".h.bin.part-" + std::to_string(::getpid()) + "-7";
    writeFile(dir.file(live), "still being written");

    server.reply("/h.bin", {.body = "the new copy"});
    const RunResult r = dlcli({"-q", server.url("/h.bin"), target});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(target), "the new copy");
    EXPECT_THAT(hiddenFiles(dir.path()), ::testing::ElementsAre(live));
}

// Stopped (Ctrl-Z) for longer than the stall timeout while the server went on
// sending: after SIGCONT the data waiting on the socket is read, no stall.
TEST_F(Cli, AProcessStoppedLongerThanTheStallTimeoutIsNotStalled)
{
    Reply slow;
    slow.generatedSize = 512 * 1024; // 2.5 s or more
    slow.seed = 62;
    slow.bodyDelayPerKiB = std::chrono::milliseconds(5);
    server.reply("/z.bin", slow);
    const std::string target = dir.file("z.bin");
    auto stallEnv = env;
    stallEnv["DOWNLOADER_STALL_TIMEOUT"] = "1";
    const pid_t pid =
        spawnProcess({DLCLI, "-v", server.url("/z.bin"), target}, stallEnv, dir.file("out"), dir.file("err"));
    ASSERT_GT(pid, 0);
    const bool receiving = eventually([&] { return readFile(dir.file("err")).find("Recieving") != std::string::npos; });
    ::kill(pid, SIGSTOP);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(st)) << st << readFile(dir.file("err"));
    // The stop itself is the scenario: it must outlast the 1 s stall timeout.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ::kill(pid, SIGCONT);
    const auto status = waitProcess(pid, std::chrono::seconds(60));
    if (!status)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(receiving);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << readFile(dir.file("err"));
    EXPECT_TRUE(readFile(target) == generatedBytes(62, 0, *slow.generatedSize));
}

// The target deleted while it is written: no "saved", the cause says why.
TEST_F(Cli, ATargetDeletedWhileWrittenIsNotReportedSaved)
{
    Reply slow;
    slow.generatedSize = 400 * 1024;
    slow.bodyDelayPerKiB = std::chrono::milliseconds(5);
    server.reply("/d.bin", slow);
    const std::string target = dir.file("d.bin");
    const pid_t pid = spawnProcess({DLCLI, server.url("/d.bin"), target}, env, dir.file("out"), dir.file("err"));
    ASSERT_GT(pid, 0);
    const bool appeared = eventually([&] { return std::filesystem::exists(target); });
    std::filesystem::remove(target);
    const auto status = waitProcess(pid, std::chrono::seconds(60));
    if (!status)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(appeared);
    ASSERT_TRUE(status.has_value());
    const std::string err = readFile(dir.file("err"));
    EXPECT_NE(*status, 0) << err;
    EXPECT_THAT(err, Not(HasSubstr("saved ")));
    EXPECT_THAT(err, HasSubstr("moved, deleted or replaced while it was written"));
}

TEST_F(Cli, UsageErrorsNameWhatIsWrong)
{
    const std::string u = server.url("/u");
    struct {
        std::vector<std::string> args;
        std::string firstLine;
    } cases[] = {
        {{"--chunk", "0", u}, "dlcli: --chunk needs a whole number from 2 to 2147483647, not '0'"},
        {{"--chunk", "-1", u}, "dlcli: --chunk needs a whole number from 2 to 2147483647, not '-1'"},
        {{"--chunk=x", u}, "dlcli: --chunk needs a whole number from 2 to 2147483647, not 'x'"},
        {{"--chunk", "1", u}, "dlcli: --chunk needs a whole number from 2 to 2147483647, not '1'"},
        {{"--chunk", "2147483648", u}, "dlcli: --chunk needs a whole number from 2 to 2147483647, not '2147483648'"},
        {{u, "--chunk"}, "dlcli: option '--chunk' needs a value"},
        {{"-o"}, "dlcli: option '-o' needs a value"},
        {{"--bogus", u}, "dlcli: unknown option '--bogus'"},
        {{"-z", u}, "dlcli: unknown option '-z'"},
        {{}, "dlcli: no address given"},
        {{u, "a", "b"}, "dlcli: too many arguments, from 'b' on"},
        {{"-o", "a", u, "b"}, "dlcli: FILE given twice (-o and 'b')"},
        {{"", "f"}, "dlcli: the address is empty"},
        // One file for two addresses: refused before the first is fetched into it.
        {{"-o", "a", u, "ftp://example.com/b"},
         "dlcli: FILE (-o) names the file of one address; several are each named from their own (-P DIR puts them "
         "in DIR)"},
        {{"-o", "-", "-i", "list", u},
         "dlcli: FILE (-o) names the file of one address; several are each named from "
         "their own (-P DIR puts them in DIR)"},
        {{u, u, "f"}, "dlcli: 'f' is not an address: several addresses are each named from their own"},
        {{"-i", "list", u, "f"},
         "dlcli: with -i every argument is an address, and 'f' is none: the files are named "
         "from their addresses"},
        {{"-P", "d", "-o", "f", u},
         "dlcli: -P (--output-dir) is the folder of names taken from addresses; FILE (-o) names its own folder"},
        {{"-i", dir.file("absent.list")}, "dlcli: -i " + dir.file("absent.list") + ": No such file or directory"},
        // Request settings: what the control would refuse, refused first, naming no value.
        {{"--header", "X-A: 1\nHost: evil", u},
         "dlcli: --header holds a line break: give each header a --header of "
         "its own"},
        {{"--header", "range: bytes=0-", u}, "dlcli: --header names Range, which dlcli sets itself"},
        {{"--header", "Cookie: s=secret", u},
         "dlcli: --header names Cookie, which goes in --load-cookies, so that each cookie is sent only to its own "
         "host"},
        {{"--header", "Authorization Bearer secret", u},
         "dlcli: --header needs 'Name: value', a header's name, a colon and its value"},
        {{"--header", "X-A: caf\xC3\xA9 \xE2\x82\xAC", u},
         "dlcli: --header X-A holds a character a header cannot carry (a control character, or one beyond Latin-1)"},
        {{"-U", "", u}, "dlcli: --user-agent needs a text"},
        {{"--load-cookies", dir.file("absent.txt"), u},
         "dlcli: --load-cookies: cannot read " + dir.file("absent.txt") + ": No such file or directory"},
        {{"--user", "bob:secret", "--ask-password", u},
         "dlcli: --user takes the user name alone: a password is never taken on the command line, where other users "
         "can read it (--ask-password asks for it)"},
        {{"--password=secret", u},
         "dlcli: a password is never taken on the command line, where other users can read "
         "it: --ask-password asks for it on the terminal, --netrc reads it from ~/.netrc"},
        {{"--http-password", "secret", u},
         "dlcli: a password is never taken on the command line, where other users can read it: --ask-password asks "
         "for it on the terminal, --netrc reads it from ~/.netrc"},
        {{"--other-thing=secret", u}, "dlcli: unknown option '--other-thing'"},
        {{"--ask-password", u}, "dlcli: --ask-password needs --user, the name to sign in as"},
        {{"--user", "bob", u},
         "dlcli: --user needs --ask-password, which asks for the password on the terminal, or --netrc"},
        {{"--limit-rate", "fast", u},
         "dlcli: --limit-rate needs bytes a second, with k, m or g for KiB, MiB or GiB "
         "(500k, 2m; 0: no limit), not 'fast'"},
        {{"--limit-rate", "2mb", u},
         "dlcli: --limit-rate needs bytes a second, with k, m or g for KiB, MiB or GiB "
         "(500k, 2m; 0: no limit), not '2mb'"},
        {{"--checksum", "md5=d41d8cd98f00b204e9800998ecf8427e", u},
         "dlcli: --checksum 'md5=d41d8cd98f00b204e9800998ecf8427e' names no checksum type of sha-1, sha-224, "
         "sha-256, sha-384 and sha-512"},
        {{"--checksum", "sha-256=abc", u},
         "dlcli: --checksum 'sha-256=abc' holds a sha-256 digest of 3 hex digits, not 64"},
        {{"--checksum", "sha-1", u}, "dlcli: --checksum 'sha-1' is not TYPE=DIGEST (sha-256=HEX)"},
        {{"--retry", "x", u}, "dlcli: --retry needs a whole number from 0 to 2147483646, not 'x'"},
        {{"--retry=-1", u}, "dlcli: --retry needs a whole number from 0 to 2147483646, not '-1'"},
        {{"--stall-timeout", "0.5", u},
         "dlcli: --stall-timeout needs a whole number of seconds from 1 to 2147483, not '0.5'"},
        {{"--cacert", "", u}, "dlcli: --cacert needs a file"},
        {{"-x", "0", u}, "dlcli: --connections needs a whole number from 1 to 16, not '0'"},
        {{"--connections=17", u}, "dlcli: --connections needs a whole number from 1 to 16, not '17'"},
        {{"--connections", "2.5", u}, "dlcli: --connections needs a whole number from 1 to 16, not '2.5'"},
    };
    for (const auto& c : cases) {
        const RunResult r = dlcli(c.args);
        EXPECT_EQ(r.status, 2) << c.firstLine;
        EXPECT_EQ(r.err, c.firstLine + "\nTry 'dlcli --help' for more information.\n");
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, Not(HasSubstr("secret")));
    }
    EXPECT_EQ(server.requestCount(), 0u);

    // After "--" a name that starts with "-" is a file.
    server.reply("/u", {.body = "dash"});
    RunResult r = runProcess(
        {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" -q -- \"$2\" -f.txt", dir.path().string(), DLCLI, u}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.file("-f.txt")), "dash");
}

namespace {

// `option` stands in `text` as a word of its own, not only as the start of a longer one.
bool mentions(const std::string& text, const std::string& option)
{
    for (auto at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
        const std::size_t end = at + option.size();
        if (end == text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-'))
            return true;
    }
    return false;
}

} // namespace

TEST_F(Cli, HelpVersionAndRegistrationErrors)
{
    RunResult r = dlcli({"--help"});
    EXPECT_EQ(r.status, 0);
    const std::string man = readFile(DLCLI_MAN);
    const std::string table = readFile(DLCLI_FROM_WGET_AND_CURL);
    for (const char* option : {"--chunk",
                               "--keep-type",
                               "--prompt-overwrite",
                               "--online-check",
                               "--resume",
                               "--bag",
                               "--output",
                               "--quiet",
                               "--version",
                               "--verbose",
                               "--retry",
                               "--connect-timeout",
                               "--stall-timeout",
                               "--cacert",
                               "--input-file",
                               "--directory-prefix",
                               "--output-dir",
                               "--header",
                               "--user-agent",
                               "--referer",
                               "--load-cookies",
                               "--user",
                               "--ask-password",
                               "--netrc",
                               "--limit-rate",
                               "--checksum"}) {
        EXPECT_THAT(r.out, HasSubstr(option));
        std::string roff;
        for (const char* c = option; *c; ++c)
            roff += *c == '-' ? "\\-" : std::string(1, *c);
        EXPECT_THAT(man, HasSubstr("\\fB" + roff)) << option;
        EXPECT_TRUE(mentions(table, option)) << option << " in the table beside wget and curl";
    }
    r = dlcli({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, ::testing::MatchesRegex("dlcli " DL_VERSION " .*libcurl/[0-9.]+.*\n"));

    ASSERT_EQ(runProcess({DLREG, "-u", DOWNLOADER_LIBRARY}, env).status, 0);
    r = dlcli({server.url("/x"), dir.file("x")});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("Downloader.DownLoad is not registered"));
}

TEST(Dlreg, TwentyAtOnceAllSucceedAndEachRecordIsThereOnce)
{
    TempDir dir;
    const std::map<std::string, std::string> env{{"DL_REGISTRY_FILE", dir.file("registry.ini")}};
    std::vector<pid_t> pids;
    for (int i = 0; i < 20; ++i)
        pids.push_back(spawnProcess({DLREG, DOWNLOADER_LIBRARY}, env, dir.file("out" + std::to_string(i)),
                                    dir.file("err" + std::to_string(i))));
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const auto status = waitProcess(pids[i], std::chrono::seconds(30));
        EXPECT_EQ(status.value_or(-1), 0) << readFile(dir.file("err" + std::to_string(i)));
    }
    const std::string text = readFile(dir.file("registry.ini"));
    const std::string key = "[Downloader.DownLoad\\CLSID]";
    EXPECT_NE(text.find(key), std::string::npos);
    EXPECT_EQ(text.find(key), text.rfind(key));
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) // no temporary file left behind
        EXPECT_THAT(e.path().filename().string(),
                    ::testing::AnyOf("registry.ini", "registry.ini.lock", ::testing::StartsWith("out"),
                                     ::testing::StartsWith("err")));
}

TEST(Dlreg, SaysWhyItFailed)
{
    TempDir dir;
    writeFile(dir.file("registry.ini"), "[Good]\n@=\"x\"\nbroken line\n");
    RunResult r = runProcess({DLREG, DOWNLOADER_LIBRARY}, {{"DL_REGISTRY_FILE", dir.file("registry.ini")}});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("line 3"));
    r = runProcess({DLREG, "--bogus", DOWNLOADER_LIBRARY});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("unknown option '--bogus'"));
}

// A registry others can write would be refused by every host: dlreg says so
// rather than register into it, and dlcli names it too.
TEST(Dlreg, RefusesARegistryOthersCanWrite)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("shared"));
    const std::string registry = dir.file("shared/registry.ini");
    writeFile(registry, "; per-user registry of in-process components\n");
    std::filesystem::permissions(dir.file("shared"), std::filesystem::perms::all);
    const std::map<std::string, std::string> env{{"DL_REGISTRY_FILE", registry}};
    RunResult r = runProcess({DLREG, DOWNLOADER_LIBRARY}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("bad owner or permissions on the registry folder " + dir.file("shared")));
    EXPECT_EQ(readFile(registry), "; per-user registry of in-process components\n");
    r = runProcess({DLCLI, "-q", "http://127.0.0.1:9/x", dir.file("x")}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("bad owner or permissions on the registry folder " + dir.file("shared")));
    // Nor is a registry made there that every host would then refuse.
    const std::string fresh = dir.file("shared/fresh.ini");
    r = runProcess({DLREG, DOWNLOADER_LIBRARY}, {{"DL_REGISTRY_FILE", fresh}});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("bad owner or permissions on the registry folder " + dir.file("shared")));
    EXPECT_FALSE(std::filesystem::exists(fresh));
    std::filesystem::permissions(dir.file("shared"), std::filesystem::perms::owner_all);
}

TEST(Dlreg, SystemRegistrationServesEveryUser)
{
    TempDir dir;
    TestServer server;
    server.reply("/s.bin", {.body = "for everyone"});
    // No DL_REGISTRY_FILE: the user's own registry under HOME is empty.
    const std::map<std::string, std::string> env{{"HOME", dir.file("home")},
                                                 {"XDG_CONFIG_HOME", dir.file("home/.config")},
                                                 {"XDG_CONFIG_DIRS", dir.file("etc") + ":" + dir.file("etc2")}};
    RunResult r = runProcess({DLREG, "--system", DOWNLOADER_LIBRARY}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("etc/dl-components/registry.ini")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("home/.config/dl-components/registry.ini")));
    r = runProcess({DLCLI, "-q", server.url("/s.bin"), dir.file("s.bin")}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.file("s.bin")), "for everyone");
}

namespace {

// Everything that can be read from `fd` now, without waiting.
std::string drain(int fd)
{
    std::string all;
    appendAvailable(fd, all);
    return all;
}

int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The lines that are not the progress line's ("25% 74.0 KiB of ...").
std::vector<std::string> messageLines(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        const auto digits = line.find_first_not_of("0123456789");
        if (digits == 0 || digits == std::string::npos || line[digits] != '%')
            lines.push_back(line);
    }
    return lines;
}

} // namespace

// "-o -" into a pipe that nobody reads: a signal ends dlcli by that signal all
// the same, and what it says reached standard output is what the pipe holds.
TEST_F(Cli, ASignalEndsAStalledRelayToStandardOutputAndCountsWhatWentOut)
{
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        Reply big;
        big.generatedSize = 8 * 1024 * 1024;
        big.seed = 63;
        big.clientStopsReading = std::make_shared<Latch>();
        server.reply("/big.bin", big);
        const std::string fifo = dir.file("out-" + std::to_string(sig));
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); // held, never read until the end
        ASSERT_GE(reader, 0);
        const pid_t pid = spawnProcess({DLCLI, "-o", "-", server.url("/big.bin")}, env, fifo, dir.file("err"));
        ASSERT_GT(pid, 0);
        // Every buffer between the server and the reader is full: the relay waits on standard output.
        // On a loaded machine the server's send can block before dlcli reads at all, so the pipe
        // filling is the condition too (the relay writes 4096 bytes at a time).
        const bool stalled =
            big.clientStopsReading->waitReached() && eventually([&] {
                int queued = 0;
                return ::ioctl(reader, FIONREAD, &queued) == 0 && queued > ::fcntl(reader, F_GETPIPE_SZ) - 4096;
            });
        ::kill(pid, sig);
        const auto status = waitProcess(pid, std::chrono::seconds(20));
        if (!status)
            ::kill(pid, SIGKILL);
        const std::string out = drain(reader);
        ::close(reader);
        ASSERT_TRUE(stalled);
        ASSERT_TRUE(status.has_value()) << "still waiting for a reader";
        EXPECT_EQ(*status, -sig);
        const std::string err = readFile(dir.file("err"));
        EXPECT_THAT(err, ::testing::EndsWith("dlcli: interrupted; " + std::to_string(out.size()) +
                                             " bytes reached standard output\n"));
        EXPECT_FALSE(out.empty());
        EXPECT_TRUE(out == generatedBytes(63, 0, out.size()));
    }
}

// Started with standard descriptors closed, dlcli opens its pipes and files
// on numbers of their own; a body for a closed standard output is refused
// before anything connects.
TEST_F(Cli, ClosedStandardDescriptorsAreNoPlaceForTheBody)
{
    const std::string body = generatedBytes(64, 0, 200000);
    server.reply("/c.bin", {.body = body});
    struct {
        const char* name;
        std::string redirections;
        bool toStdout;
        int status;
        std::string err;
    } cases[] = {
        {"-o - with standard input and output closed", "<&- >&-", true, 3,
         "dlcli: Bad file descriptor: standard output\n"},
        {"-o - with standard output closed", ">&-", true, 3, "dlcli: Bad file descriptor: standard output\n"},
        {"a file, with all three closed", "<&- >&- 2>&-", false, 0, ""},
        {"a file, with standard input and output closed", "<&- >&-", false, 0, "saved c.bin (200000 bytes)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.file("c.bin"));
        const std::size_t before = server.requestCount();
        const RunResult r = runProcess(
            {"/bin/sh", "-c", std::string("cd \"$0\" && exec \"$1\" --chunk 4096 -o \"$2\" \"$3\" ") + c.redirections,
             dir.path().string(), DLCLI, c.toStdout ? "-" : "c.bin", server.url("/c.bin")},
            env, std::chrono::seconds(20));
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 3) {
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(server.requestCount(), before) << "connected for a body that could go nowhere";
        } else {
            EXPECT_THAT(r.err, ::testing::EndsWith(c.err));
            EXPECT_TRUE(readFile(dir.file("c.bin")) == body);
        }
    }
}

// Standard output that takes no more says why, as a file does.
TEST_F(Cli, AFailureOfStandardOutputGivesItsRealCause)
{
    server.reply("/s.bin", {.body = generatedBytes(65, 0, 300000)});
    struct {
        const char* name;
        std::string redirection, cause;
    } cases[] = {
        {"a full device", "> /dev/full", "No space left on device: standard output"},
        {"a descriptor open only for reading", "1< /dev/null", "Bad file descriptor: standard output"},
        {"a reader that went away", "| head -c 10 >/dev/null", ""}, // quiet: no news, as with curl -s
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r =
            runProcess({"/bin/sh", "-c", "{ \"$0\" -q --chunk 4096 -o - \"$1\"; echo $? > \"$2\"; } " + c.redirection,
                        DLCLI, server.url("/s.bin"), dir.file("status")},
                       env);
        EXPECT_EQ(readFile(dir.file("status")), "3\n") << r.err;
        EXPECT_EQ(r.err, c.cause.empty() ? "" : "dlcli: " + server.url("/s.bin") + ": " + c.cause + "\n");
    }
}

// A standard output that another program made non-blocking (the pipe's file
// description is shared): a full pipe is waited for, not taken for an error.
TEST_F(Cli, ANonBlockingStandardOutputIsWaitedFor)
{
    const std::string body = generatedBytes(71, 0, 300000);
    server.reply("/nb.bin", {.body = body});
    const std::string nonBlocking = "import fcntl, os, sys\n"
                                    "fcntl.fcntl(1, fcntl.F_SETFL, fcntl.fcntl(1, fcntl.F_GETFL) | os.O_NONBLOCK)\n"
                                    "os.execv(sys.argv[1], sys.argv[1:])\n";
    const std::string fifo = dir.file("out");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const pid_t pid = spawnProcess({"python3", "-c", nonBlocking, DLCLI, "-q", "-o", "-", server.url("/nb.bin")}, env,
                                   fifo, dir.file("err"));
    ASSERT_GT(pid, 0);
    // Read only once the pipe is full, so that dlcli's next write meets a full pipe.
    const bool full = eventually([&] {
        int queued = 0;
        return ::ioctl(reader, FIONREAD, &queued) == 0 && queued > ::fcntl(reader, F_GETPIPE_SZ) - 4096;
    });
    std::string out;
    std::optional<int> status;
    eventually([&] {
        appendAvailable(reader, out);
        status = waitProcess(pid, std::chrono::milliseconds(0));
        return status.has_value();
    });
    if (!status) {
        ::kill(pid, SIGKILL);
        waitProcess(pid, std::chrono::seconds(5));
    }
    appendAvailable(reader, out);
    ::close(reader);
    EXPECT_TRUE(full) << "the pipe never filled";
    EXPECT_EQ(status, 0) << readFile(dir.file("err"));
    EXPECT_TRUE(out == body) << out.size() << " of " << body.size() << " bytes";
}

// As wget -c: with nothing to continue, the whole file, by a plain request.
TEST_F(Cli, ContinueWithNoPartYetDownloadsTheWholeFile)
{
    Resource res;
    res.body = generatedBytes(66, 0, 30000);
    res.etag = "\"c1\"";
    server.resource("/c.bin", res);
    const std::string target = dir.file("new.bin");
    const RunResult r = dlcli({"-c", server.url("/c.bin"), target});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(target) == res.body);
    EXPECT_THAT(r.err, ::testing::EndsWith("saved " + target + " (30000 bytes)\n"));
    for (const auto& req : server.requests())
        EXPECT_FALSE(req.header("Range").has_value());
    // A second run finds it whole.
    EXPECT_THAT(dlcli({"-c", server.url("/c.bin"), target}).err, HasSubstr("was already complete (30000 bytes)"));
}

namespace {

// The server's answer to the attempts after the first, which it cut at half.
struct RetryRow {
    const char* name;
    Resource next; // what the server offers after the cut
    bool http10 = false; // the server speaks HTTP/1.0: the control does not resume
    bool range; // the retry continued the part
};

} // namespace

// --retry after a cut: the part is continued where the server allows ranges
// and its version is the part's, else fetched whole; never a splice.
TEST_F(Cli, ARetryAfterACutContinuesThePartOrFetchesTheWholeFile)
{
    const std::string body = generatedBytes(67, 0, 400000), changed = generatedBytes(68, 0, 400000);
    const Resource first{.body = body, .etag = "\"r1\""};
    RetryRow rows[] = {
        {"the same file, ranges allowed", first, false, true},
        {"the server ignores ranges", {.body = body, .etag = "\"r1\"", .acceptRanges = false}, false, false},
        {"the file changed on the server", {.body = changed, .etag = "\"r2\""}, false, false},
        {"an HTTP/1.0 server", first, true, false},
    };
    for (const RetryRow& row : rows) {
        SCOPED_TRACE(row.name);
        TestServer cutting;
        auto calls = std::make_shared<std::atomic<int>>(0);
        // Copies: the server's threads read them.
        cutting.handle("/r.bin", [first, next = row.next, http10 = row.http10, half = body.size() / 2,
                                  calls](const RecordedRequest& req) {
            const bool cut = (*calls)++ == 0;
            Reply r = serveResource(cut ? first : next, req);
            if (cut)
                r.closeAfter = half;
            if (http10)
                r.status.replace(0, 8, "HTTP/1.0");
            return r;
        });
        const std::string target = dir.file(std::string("r-") + std::to_string(&row - rows) + ".bin");
        const RunResult r = dlcli({"--retry", "3", "--chunk", "8192", cutting.url("/r.bin"), target});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string& whole = row.next.body;
        EXPECT_TRUE(readFile(target) == whole) << readFile(target).size();
        EXPECT_THAT(r.err, HasSubstr("\ndlcli: retrying in 1 s (attempt 2 of 4)\n"));
        EXPECT_THAT(r.err, ::testing::EndsWith("saved " + target + " (400000 bytes)\n"));
        const auto requests = cutting.requests();
        ASSERT_GE(requests.size(), row.http10 ? 2u : 3u);
        const auto range = requests.back().header("Range");
        EXPECT_EQ(range.has_value(), !row.http10);
        if (row.range) {
            // The rest of the part the cut left, of the version it was.
            ASSERT_TRUE(range.has_value());
            const std::size_t from = std::stoul(range->substr(std::string("bytes=").size()));
            EXPECT_GT(from, 0u);
            EXPECT_LE(from, body.size() / 2);
            EXPECT_EQ(requests.back().header("If-Range").value_or(""), "\"r1\"");
        }
    }
}

// Only the network's failures and server errors are tried again, as often as
// asked, each failure said in one line.
TEST_F(Cli, RetriesFollowOnlyFailuresOfTheNetworkOrTheServer)
{
    struct {
        const char* name;
        Reply failing;
        std::vector<std::string> options;
        int status, requests;
    } cases[] = {
        {"a 503, then the file",
         {.status = "HTTP/1.1 503 Service Unavailable", .body = "busy"},
         {"--retry", "2"},
         0,
         2},
        {"a 404 is final", {.status = "HTTP/1.1 404 Not Found", .body = "no"}, {"--retry", "2"}, 8, 1},
        {"a reset, then the file", {.resetBeforeHeaders = true}, {"--retry", "1"}, 0, 2},
        {"no retry unless asked", {.body = std::string(5000, 'x'), .closeAfter = 100}, {}, 4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer once;
        auto calls = std::make_shared<std::atomic<int>>(0);
        once.handle("/f", [failing = c.failing, calls](const RecordedRequest&) {
            return (*calls)++ == 0 ? failing : Reply{.body = "the file"};
        });
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {once.url("/f"), dir.file("f")});
        const RunResult r = dlcli(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(once.requestCount(), static_cast<std::size_t>(c.requests));
        // The failure and the wait, then the outcome.
        EXPECT_EQ(messageLines(r.err).size(), c.requests == 2 ? 3u : 1u) << r.err;
    }

    // Refused every time: each attempt's cause, and the waits between them.
    const RunResult r = dlcli({"--retry", "2", refusedUrl("/x"), dir.file("r")});
    EXPECT_EQ(r.status, 4);
    std::istringstream lines(r.err);
    std::vector<std::string> said;
    for (std::string line; std::getline(lines, line);)
        said.push_back(line.substr(0, line.find(": Could not connect")));
    EXPECT_THAT(said, ::testing::ElementsAre("dlcli: " + refusedUrl("/x"), "dlcli: retrying in 1 s (attempt 2 of 3)",
                                             "dlcli: " + refusedUrl("/x"), "dlcli: retrying in 2 s (attempt 3 of 3)",
                                             "dlcli: " + refusedUrl("/x")));
}

// What went to standard output cannot be taken back: after a cut there, a
// retry would repeat it, so none is made; before the first byte, one is.
TEST_F(Cli, ARetryNeverRepeatsWhatWentToStandardOutput)
{
    const std::string body = generatedBytes(72, 0, 100000);
    auto calls = std::make_shared<std::atomic<int>>(0);
    server.handle("/o.bin", [body, calls](const RecordedRequest& req) {
        Reply r = serveResource({.body = body, .etag = "\"o1\""}, req);
        if ((*calls)++ == 0)
            r.closeAfter = 50000;
        return r;
    });
    RunResult r = dlcli({"--retry", "3", "-o", "-", server.url("/o.bin")});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_TRUE(r.out == body.substr(0, r.out.size()));
    EXPECT_THAT(r.err, HasSubstr("dlcli: no retry: what arrived went to standard output already\n"));
    // The failure is said once, and a quiet run says only that.
    const std::string failure = "dlcli: " + server.url("/o.bin") + ": ";
    EXPECT_EQ(r.err.find(failure), r.err.rfind(failure)) << r.err;
    *calls = 0;
    r = dlcli({"-q", "--retry", "3", "-o", "-", server.url("/o.bin")});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(lineCount(r.err), 1) << r.err;

    *calls = 1; // no cut now; a failure before any byte is tried again
    server.handle("/late", [body, calls](const RecordedRequest& req) {
        return (*calls)++ == 1 ? Reply{.resetBeforeHeaders = true} : serveResource({.body = body}, req);
    });
    r = dlcli({"--retry", "1", "-o", "-", server.url("/late")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == body);
}

// Between two attempts nothing is open: a signal ends dlcli at once, by that
// signal, before any further request.
TEST_F(Cli, ASignalDuringTheWaitBeforeARetryEndsAtOnce)
{
    server.reply("/busy", {.status = "HTTP/1.1 503 Service Unavailable", .body = "busy"});
    const std::string target = dir.file("busy.bin");
    writeFile(target, "the user's copy");
    const pid_t pid =
        spawnProcess({DLCLI, "--retry", "5", server.url("/busy"), target}, env, dir.file("out"), dir.file("err"));
    ASSERT_GT(pid, 0);
    // The wait before the third attempt lasts two seconds.
    const bool waiting =
        eventually([&] { return readFile(dir.file("err")).find("retrying in 2 s") != std::string::npos; });
    ::kill(pid, SIGTERM);
    const auto status = waitProcess(pid, std::chrono::seconds(20));
    if (!status)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(waiting) << readFile(dir.file("err"));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, -SIGTERM);
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_THAT(readFile(dir.file("err")), ::testing::EndsWith("dlcli: interrupted; " + target + " is as it was\n"));
    EXPECT_EQ(readFile(target), "the user's copy");
}

// The progress line, then one line for the outcome; the control's status
// texts and its error line only with -v.
TEST_F(Cli, TerseByDefaultAndTheControlsTextsWithVerbose)
{
    server.reply("/ok", {.body = generatedBytes(69, 0, 100000)});
    const std::string refused = refusedUrl("/x");
    struct {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> present, absent;
        int maxLines;
    } cases[] = {
        {{refused, dir.file("r")},
         4,
         {"dlcli: " + refused + ": Could not connect to the server: "},
         {"Connection Accepted", "Error Reading File Headers", "error code"},
         1},
        {{"-v", refused, dir.file("r")},
         4,
         {"Initiating Connection.\n",
          "dlcli: Error Reading File Headers. (the control's error code 3)\ndlcli: " + refused + ": "},
         {},
         99},
        {{server.url("/ok"), dir.file("ok")},
         0,
         {"100% ", "saved " + dir.file("ok") + " (100000 bytes)\n"},
         {"Opening", "Download Successful!"},
         5},
        {{"-v", server.url("/ok"), dir.file("ok")}, 0, {"Opening " + dir.file("ok"), "Download Successful!\n"}, {}, 99},
        {{"-q", server.url("/ok"), dir.file("ok")}, 0, {}, {"saved", "%"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const RunResult r = dlcli(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const auto& text : c.present)
            EXPECT_THAT(r.err, HasSubstr(text));
        for (const auto& text : c.absent)
            EXPECT_THAT(r.err, Not(HasSubstr(text)));
        EXPECT_LE(lineCount(r.err), c.maxLines) << r.err;
    }
}

// The options win over their variables, and each reaches the transfer.
TEST_F(Cli, TimeoutsAndTheCaFileFromOptionsOrTheEnvironment)
{
    Reply stalled;
    stalled.generatedSize = 100000;
    stalled.stallAfter = 1000;
    server.reply("/stall", stalled);
    server.reply("/never", {.stallBeforeHeaders = true});
    TestServer tls({.tls = true});
    tls.reply("/ok", {.body = "secure"});
    struct {
        const char* name;
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {"--stall-timeout",
         {{"DOWNLOADER_STALL_TIMEOUT", "100"}},
         {"--stall-timeout", "1", server.url("/stall")},
         4,
         "The server stopped sending data for 1 seconds"},
        {"DOWNLOADER_STALL_TIMEOUT",
         {{"DOWNLOADER_STALL_TIMEOUT", "1"}},
         {server.url("/stall")},
         4,
         "The server stopped sending data for 1 seconds"},
        {"--connect-timeout",
         {{"DOWNLOADER_HEADER_TIMEOUT", "100"}},
         {"--connect-timeout=1", server.url("/never")},
         4,
         "The server did not reply within 1 seconds"},
        {"--cacert", {}, {"--cacert", tls.caFile(), tls.url("/ok")}, 0, "saved "},
        {"DOWNLOADER_CA_FILE", {{"DOWNLOADER_CA_FILE", tls.caFile()}}, {tls.url("/ok")}, 0, "saved "},
        {"--cacert over DOWNLOADER_CA_FILE",
         {{"DOWNLOADER_CA_FILE", tls.caFile()}},
         {"--cacert", otherCaFile(), tls.url("/ok")},
         5,
         "certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto withEnv = env;
        withEnv.insert(c.env.begin(), c.env.end());
        std::vector<std::string> args{DLCLI};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(dir.file("t"));
        const RunResult r = runProcess(args, withEnv);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.said));
    }
}

// A value the transfer could not use, from an option or from the
// environment, is a usage error that names it, before anything connects.
TEST_F(Cli, ABadTransferSettingIsAUsageErrorThatNamesIt)
{
    const std::string u = server.url("/u");
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct {
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        std::string firstLine;
    } cases[] = {
        {{{"DOWNLOADER_STALL_TIMEOUT", "0.5"}},
         {u},
         "dlcli: DOWNLOADER_STALL_TIMEOUT needs a whole number of seconds from 1 to 2147483, not '0.5'"},
        {{{"DOWNLOADER_HEADER_TIMEOUT", "-1"}},
         {u},
         "dlcli: DOWNLOADER_HEADER_TIMEOUT needs a whole number of seconds from 1 to 2147483, not '-1'"},
        {{{"DOWNLOADER_HEADER_TIMEOUT", "2147484"}},
         {u},
         "dlcli: DOWNLOADER_HEADER_TIMEOUT needs a whole number of seconds from 1 to 2147483, not '2147484'"},
        {{{"DOWNLOADER_CA_FILE", dir.file("none.pem")}},
         {u},
         "dlcli: DOWNLOADER_CA_FILE: cannot read " + dir.file("none.pem") + ": No such file or directory"},
        {{{"DOWNLOADER_CA_FILE", fifo}},
         {u},
         "dlcli: DOWNLOADER_CA_FILE: cannot read " + fifo + ": not a regular file"},
        {{},
         {"--cacert", dir.path().string(), u},
         "dlcli: --cacert: cannot read " + dir.path().string() + ": not a regular file"},
        // An option that is right wins over a variable that is wrong.
        {{{"DOWNLOADER_STALL_TIMEOUT", "soon"}, {"DOWNLOADER_HEADER_TIMEOUT", "x"}},
         {"--stall-timeout", "0", "--connect-timeout", "1", u},
         "dlcli: --stall-timeout needs a whole number of seconds from 1 to 2147483, not '0'"},
        {{{"DOWNLOADER_STALL_TIMEOUT", "soon"}},
         {"--stall-timeout", "1", "--connect-timeout", " 2", u},
         "dlcli: --connect-timeout needs a whole number of seconds from 1 to 2147483, not ' 2'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstLine);
        auto withEnv = env;
        withEnv.insert(c.env.begin(), c.env.end());
        std::vector<std::string> args{DLCLI};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = runProcess(args, withEnv);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.firstLine + "\nTry 'dlcli --help' for more information.\n");
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

namespace {

// A pseudo-terminal for standard error, `columns` wide.
struct Terminal {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    std::string output;
    Terminal() { ::grantpt(master), ::unlockpt(master); }
    ~Terminal() { ::close(master); }
    std::string slave() const { return ::ptsname(master); }
    void resize(unsigned short columns) const
    {
        winsize ws{};
        ws.ws_row = 24;
        ws.ws_col = columns;
        ::ioctl(master, TIOCSWINSZ, &ws);
    }
    // Reads what came; the child would block on a full terminal otherwise.
    void read() { appendAvailable(master, output); }
    // The progress lines drawn so far, one per redraw, without their erase.
    std::vector<std::string> drawn() const
    {
        std::vector<std::string> lines;
        std::string current;
        for (const char ch : output + "\r") {
            if (ch != '\r' && ch != '\n') {
                current += ch;
                continue;
            }
            if (current.find('%') != std::string::npos) {
                const auto erase = current.find("\033[K");
                lines.push_back(current.substr(0, erase));
            }
            current.clear();
        }
        return lines;
    }
};

} // namespace

// On a terminal the line is cut to its width, which is read anew as the
// window is resized; nothing ever wraps.
TEST_F(Cli, TheProgressLineFitsTheTerminalAndFollowsItsWidth)
{
    Reply held;
    held.generatedSize = 2 * 1024 * 1024;
    held.seed = 70;
    held.holdBody = std::make_shared<Latch>();
    held.holdBodyAt = 1024 * 1024;
    server.reply("/t.bin", held);
    Terminal tty;
    ASSERT_GE(tty.master, 0);
    tty.resize(60);
    const pid_t pid = spawnProcess({DLCLI, "--chunk", "4096", server.url("/t.bin"), dir.file("t.bin")}, env,
                                   dir.file("out"), tty.slave());
    ASSERT_GT(pid, 0);
    const bool drawn = eventually([&] {
        tty.read();
        return held.holdBody->waitReached(std::chrono::milliseconds(0)) && !tty.drawn().empty();
    });
    const std::size_t wide = tty.drawn().size();
    tty.resize(22);
    held.holdBody->open();
    std::optional<int> status;
    eventually([&] {
        tty.read();
        status = waitProcess(pid, std::chrono::milliseconds(0));
        return status.has_value();
    });
    if (!status)
        ::kill(pid, SIGKILL);
    tty.read();
    ASSERT_TRUE(drawn) << tty.output;
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << tty.output;
    const auto lines = tty.drawn();
    ASSERT_GT(lines.size(), wide);
    for (const auto& line : lines)
        EXPECT_LE(line.size(), 59u) << line;
    EXPECT_GT(lines.front().size(), 21u) << "nothing showed the wider terminal";
    // Drawn after the resize: cut to the new width.
    EXPECT_EQ(lines.back(), std::string("100%  2.0 MiB of 2.0 MiB").substr(0, 21));
}

// A name taken from the address replaces nothing, as wget names it: f.bin,
// then f.bin.1 and f.bin.2; a name asked for replaces its file.
TEST_F(Cli, ANameFromTheAddressGetsANumberWhereAFileIsThere)
{
    const std::string body = generatedBytes(71, 0, 5000);
    server.reply("/f.bin", {.body = body});
    TempDir work;
    writeFile(work.file("f.bin"), "mine");
    for (const char* expected : {"f.bin.1", "f.bin.2"}) {
        const RunResult r = runProcess(
            {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\"", work.path().string(), DLCLI, server.url("/f.bin")},
            env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.err, HasSubstr(std::string("saved ") + expected + " ("));
        EXPECT_TRUE(readFile(work.file(expected)) == body);
    }
    EXPECT_EQ(readFile(work.file("f.bin")), "mine");
    const RunResult r = dlcli({server.url("/f.bin"), work.file("f.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(work.file("f.bin")) == body);
}

// Two versions of one length, the first cut at half: a retry that no
// validator binds to the first attempt fetches the whole second version;
// -c goes on as asked, and says that it could not check the version.
TEST_F(Cli, ARetryNeverJoinsTwoVersionsAndContinueSaysWhatItCannotCheck)
{
    const std::string a = generatedBytes(72, 0, 200000), b = generatedBytes(73, 0, 200000);
    struct Case {
        const char* name;
        std::string etag1, etag2; // of the first reply, of the later ones
    } cases[] = {
        {"no validators", "", ""},
        {"the ETag dropped", "\"a\"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer versions;
        auto served = std::make_shared<std::atomic<int>>(0);
        versions.handle("/v.bin", [&, served, c](const RecordedRequest& req) {
            if ((*served)++ == 0) {
                Reply r = serveResource({.body = a, .etag = c.etag1}, req);
                r.closeAfter = a.size() / 2;
                return r;
            }
            return serveResource({.body = b, .etag = c.etag2}, req);
        });
        const std::string target = dir.file("v.bin");
        std::filesystem::remove(target);
        const RunResult r = dlcli({"--retry", "1", "--chunk", "8192", versions.url("/v.bin"), target});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(readFile(target) == b) << "two versions joined";
    }

    TestServer plain;
    plain.resource("/p.bin", {.body = a});
    const std::string part = dir.file("p.bin");
    writeFile(part, a.substr(0, 1000));
    const RunResult r = dlcli({"-c", plain.url("/p.bin"), part});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(part) == a);
    EXPECT_THAT(r.err, HasSubstr("dlcli: the server sends no ETag or Last-Modified: " + part +
                                 " was continued without a check that its first part is of the same version\n"));
}
