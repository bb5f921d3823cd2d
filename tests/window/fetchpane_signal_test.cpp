// Fetchpane as a process, offscreen, stopped by a signal in the middle of a
// download or while it waits for the reply's headers: the window closes as at
// its Cancel button, what arrived is on disk, an earlier copy that no byte
// replaced is intact, no hidden part is left, and the process ends by that
// signal.
#include "support/Eventually.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include <gmock/gmock.h>

#include <signal.h>

#include <filesystem>

using namespace dl::test;
namespace fs = std::filesystem;

namespace {

struct Row {
    const char* name;
    Reply reply;
    bool earlierCopy;
    bool headersHeld = false; // the reply's headers never come
};

Reply held(std::uint64_t after) // this much of 1 MB, then nothing
{
    Reply r;
    r.generatedSize = 1000 * 1000;
    r.seed = 71;
    r.stallAfter = after;
    return r;
}

Reply trickle() // 40 bytes, one every 500 ms
{
    Reply r;
    r.generatedSize = 40;
    r.seed = 71;
    r.bodyDelayPerByte = std::chrono::milliseconds(500);
    return r;
}

} // namespace

// The process ends in well under a second; three seconds is the margin of a
// loaded machine, against the trickle's twenty.
TEST(FetchpaneSignals, TheWindowClosesWhatArrivedStaysAndTheProcessEndsByTheSignalWithinThreeSeconds)
{
    TempDir registry;
    const std::map<std::string, std::string> base{{"DL_REGISTRY_FILE", registry.file("registry.ini")}};
    const RunResult reg = runProcess({DLREG, DOWNLOADER_LIBRARY}, base);
    ASSERT_EQ(reg.status, 0) << reg.err;
    const Row rows[] = {{"the body held after 100 KB", held(100 * 1000), false},
                        {"before the first byte", held(0), true},
                        {"a trickle", trickle(), true},
                        {"while the headers are awaited", held(0), true, true}};
    for (const Row& row : rows) {
        for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(row.name) + ", signal " + std::to_string(sig));
            TestServer server;
            Reply reply = row.reply;
            if (row.headersHeld)
                reply.holdHeaders = std::make_shared<Latch>();
            server.reply("/f.bin", reply);
            TempDir dir;
            const fs::path program = dir.path() / "program";
            const fs::path folder = program / "My Downloaded Files";
            fs::create_directories(folder);
            fs::copy_file(FETCHPANE, program / "Fetchpane"); // its folder is where its files live
            writeFile((program / "DINFO.tmp").string(),
                      "launcher\r\nURL:" + server.url("/f.bin") + "\r\nFLE:f.bin\r\n");
            const std::string target = (folder / "f.bin").string();
            if (row.earlierCopy)
                writeFile(target, "the user's copy");
            auto env = base;
            env["QT_QPA_PLATFORM"] = "offscreen";
            env["HOME"] = dir.file("home");
            const pid_t pid = spawnProcess({(program / "Fetchpane").string()}, env, dir.file("out"), dir.file("err"));
            ASSERT_GT(pid, 0);
            // The first chunk has taken the target's place, the hidden part waits for it, or the
            // server holds the headers back.
            const bool reached = row.headersHeld ? reply.holdHeaders->waitReached() : eventually([&] {
                return row.earlierCopy ? !hiddenFiles(folder).empty() : fs::exists(target);
            });
            const auto signalled = std::chrono::steady_clock::now();
            ::kill(pid, sig);
            const auto status = waitProcess(pid, std::chrono::seconds(20));
            const auto ended = std::chrono::steady_clock::now();
            if (!status)
                ::kill(pid, SIGKILL);
            ASSERT_TRUE(reached) << readFile(dir.file("err"));
            ASSERT_TRUE(status.has_value()) << "still running 20 s after the signal";
            EXPECT_EQ(*status, -sig) << readFile(dir.file("err"));
            EXPECT_LT(ended - signalled, std::chrono::seconds(3));
            if (row.earlierCopy) {
                EXPECT_EQ(readFile(target), "the user's copy");
            } else {
                // Kept, as the cut download it is, under NAME.part.
                EXPECT_FALSE(fs::exists(target));
                const std::string onDisk = readFile(target + ".part");
                EXPECT_FALSE(onDisk.empty()) << "what arrived was lost";
                EXPECT_LE(onDisk.size(), *row.reply.stallAfter);
                EXPECT_TRUE(onDisk == generatedBytes(71, 0, onDisk.size()));
            }
            EXPECT_THAT(hiddenFiles(folder), ::testing::IsEmpty());
            EXPECT_FALSE(fs::exists(program / "DSETT.ini")) << "written as at a completion";
        }
    }
}
