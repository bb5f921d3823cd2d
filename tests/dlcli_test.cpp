// dlcli end to end: registered with dlreg, run as a process against the
// loopback server.
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/TestServer.h"

#include <gmock/gmock.h>

#include <signal.h>

#include <thread>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace dl::test;
using ::testing::HasSubstr;

namespace {

// GoogleTest builds a new one for each test, so the tests share no files, server state or
// registration.
struct Cli : ::testing::Test {
    TempDir dir;
    TestServer server;
    // Must follow dir, whose path it uses. The private registry file keeps dlreg and dlcli away
    // from the real one.
    std::map<std::string, std::string> env{{"DL_REGISTRY_FILE", dir.file("registry.ini")}};

    void SetUp() override
    {
        // dlcli finds the downloader through this registration; without it a run ends with "is not
        // registered", as the last test shows.
        const RunResult r = runProcess({DLREG, DOWNLOADER_LIBRARY}, env);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    RunResult dlcli(std::vector<std::string> args)
    {
        // The program path goes in front; args is a copy, so the caller's list stays as it was.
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

    // 300000 is no multiple of 8192: 36 full chunks leave 5088 bytes, so a short last chunk is
    // covered too.
    RunResult r = dlcli({"--chunk", "8192", server.url("/f.bin"), target});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(target) == body);
    EXPECT_THAT(r.out, HasSubstr("Download Successful!"));
    EXPECT_THAT(r.out, HasSubstr("100% 300000 bytes"));

    r = dlcli({server.url("/missing"), dir.file("m.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("File Not Found! (error code 2)"));

    // A size of 1 is a number and passes the option parser, so the failure comes from the
    // download, with status 1 and not the 2 of a usage error.
    r = dlcli({"--chunk", "1", server.url("/f.bin"), dir.file("c.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("Error Downloading File from : " + server.url("/f.bin") + " (error code 1)"));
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
    // The header request and the range; a third would mean that the part was thrown away and
    // fetched again.
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.requests()[1].header("Range").value_or(""), "bytes=1500-");
}

TEST_F(Cli, CtrlCCancelsAndKeepsThePartWritten)
{
    Reply slow;
    slow.generatedSize = 4 * 1024 * 1024;
    // 4096 KiB at 5 ms each take about 20 seconds, so an interrupt after 300 ms falls well inside
    // the body.
    slow.bodyDelayPerKiB = std::chrono::milliseconds(5);
    server.reply("/slow", slow);
    const std::string target = dir.file("slow.bin");
    const pid_t pid = spawnProcess({DLCLI, server.url("/slow"), target}, env, dir.file("out"), dir.file("err"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(server.waitForRequests(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // let some of the body arrive
    ::kill(pid, SIGINT);
    const auto status = waitProcess(pid, std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    // 128 plus 2, the number of SIGINT, as shells report an interrupted command.
    EXPECT_EQ(*status, 130) << readFile(dir.file("err"));
    EXPECT_THAT(readFile(dir.file("out")), HasSubstr("Cancelled."));
    const std::string part = readFile(target);
    EXPECT_GT(part.size(), 0u);
    EXPECT_LT(part.size(), *slow.generatedSize);
    // What was kept has to be an exact beginning of the body, or a later resume would build on
    // wrong bytes.
    EXPECT_TRUE(part == generatedBytes(slow.seed, 0, part.size()));
}

TEST_F(Cli, UsageAndRegistrationErrors)
{
    RunResult r = dlcli({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* option : {"--chunk", "--keep-type", "--prompt-overwrite", "--online-check", "--resume"})
        EXPECT_THAT(r.out, HasSubstr(option));
    // A value that is not a number and a missing argument are both usage errors, with status 2.
    EXPECT_EQ(dlcli({"--chunk", "many", "http://x/", "f"}).status, 2);
    EXPECT_EQ(dlcli({"only-one-argument"}).status, 2);

    // Undoes the registration made in SetUp, so the run below gets past its arguments and fails on
    // creating the downloader.
    ASSERT_EQ(runProcess({DLREG, "-u", DOWNLOADER_LIBRARY}, env).status, 0);
    r = dlcli({server.url("/x"), dir.file("x")});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("Downloader.DownLoad is not registered"));
}
