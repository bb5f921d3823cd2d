// An earlier copy of the file survives every download that does not
// complete, and what arrived stays in a part beside it that a resume goes on
// with; a resume that must not join two versions goes on only where a
// validator binds the part to the reply.
#include "support/Harness.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include <gmock/gmock.h>

#include <atomic>
#include <filesystem>
#include <memory>

using namespace dl;
using namespace dl::test;
using ::testing::Contains;
using ::testing::Not;

namespace {

const std::string kEarlier = "PRECIOUS earlier copy";
const std::string kSuccess = "StatusChange:Download Successful!";

// What a server sends of `version`, a file of the same length each time:
// its first request cut short, every later one whole or as ranged, with the
// validators each attempt has.
struct Attempts {
    std::string etag1, etag2; // the first reply's ETag, and every later one's; empty: none
    bool chunked = false; // the first reply without a length
};

struct EarlierCopy : ::testing::Test {
    TempDir dir;
    const std::string versionA = generatedBytes(21, 0, 60000);
    const std::string versionB = generatedBytes(22, 0, 60000);

    // The first GET gets version A cut at half; every later one version B,
    // whose ranges the server honours (If-Range against its own ETag).
    void serve(TestServer& server, const Attempts& a)
    {
        auto served = std::make_shared<std::atomic<int>>(0);
        server.handle("/f", [=, this](const RecordedRequest& req) {
            if ((*served)++ == 0) {
                Reply r = serveResource({.body = versionA, .etag = a.etag1}, req);
                r.closeAfter = versionA.size() / 2;
                if (a.chunked) {
                    r.chunked = true;
                    r.contentLength = false;
                }
                return r;
            }
            return serveResource({.body = versionB, .etag = a.etag2}, req);
        });
    }
    void start(ControlFixture& f, TestServer& server, const std::string& target)
    {
        f.let(ids::disp::kAnySize, com::kTrue);
        f.setUrl(server.url("/f"));
        f.setSaveLocation(target);
    }
};

} // namespace

// Cut short, with a length or without one, under a visible or a hidden name:
// the earlier copy is as it was, the part holds the body's first bytes, and a
// resume makes the file whole from it.
TEST_F(EarlierCopy, SurvivesACutAndTheResumeFinishesFromThePart)
{
    struct Case {
        const char* name;
        const char* file;
        bool chunked;
    } cases[] = {
        {"a known length", "slow.bin", false},
        {"no length (chunked)", "chunked.bin", true},
        {"a hidden name", ".cfg", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        serve(server, {.etag1 = "\"v\"", .etag2 = "\"v\"", .chunked = c.chunked});
        const std::string target = dir.file(c.file), part = target + ".part";
        writeFile(target, kEarlier);
        ControlFixture f;
        start(f, server, target);
        f.control->getFileInformation();
        f.control->downLoad();
        EXPECT_THAT(f.log.events, Not(Contains(kSuccess)));
        EXPECT_EQ(readFile(target), kEarlier) << "the earlier copy was lost";
        const std::string kept = readFile(part);
        ASSERT_FALSE(kept.empty()) << "what arrived was lost";
        EXPECT_TRUE(versionA.compare(0, kept.size(), kept) == 0);
        EXPECT_THAT(hiddenFiles(dir.path()), Not(Contains(::testing::StartsWith("." + std::string(c.file) + ".part"))));

        // The same version again (version B has A's ETag here, and A's bytes
        // are only compared up to the part): the resume asks for the rest.
        server.resource("/f", {.body = versionA, .etag = "\"v\""});
        f.log.clear();
        f.control->getFileInformation();
        f.control->dlResume();
        EXPECT_THAT(f.log.events, Contains(kSuccess));
        EXPECT_TRUE(readFile(target) == versionA);
        EXPECT_FALSE(std::filesystem::exists(part));
        EXPECT_EQ(server.requests().back().header("Range"), "bytes=" + std::to_string(kept.size()) + "-");
        std::filesystem::remove(target);
    }
}

// A host's own retry (StrictResume) goes on only where the part's validator
// comes back; otherwise it fetches the whole file, and never joins A's head
// to B's tail. Without StrictResume a part with no validator is continued,
// as wget -c and curl -C do, and the control says it could not check it.
TEST_F(EarlierCopy, AStrictResumeNeverJoinsTwoVersions)
{
    struct Case {
        const char* name;
        Attempts attempts;
        bool strict;
        bool wholeB; // else A's head with B's tail
        bool ranged; // a range was asked for
        bool unverified;
    } cases[] = {
        {"no validators, strict", {}, true, true, false, false},
        {"the ETag dropped on the second attempt, strict", {.etag1 = "\"a\""}, true, true, true, false},
        {"another ETag, strict", {.etag1 = "\"a\"", .etag2 = "\"b\""}, true, true, true, false},
        {"no validators, as -c", {}, false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        serve(server, c.attempts);
        const std::string target = dir.file("v.bin");
        std::filesystem::remove(target);
        ControlFixture f;
        start(f, server, target);
        f.control->getFileInformation();
        f.control->downLoad();
        ASSERT_THAT(f.log.events, Not(Contains(kSuccess)));
        const std::size_t cut = readFile(target).size();
        ASSERT_GT(cut, 0u);

        f.let(ids::disp::kStrictResume, c.strict ? com::kTrue : com::kFalse);
        f.log.clear();
        f.control->getFileInformation();
        f.control->dlResume();
        EXPECT_THAT(f.log.events, Contains(kSuccess));
        const std::string onDisk = readFile(target);
        EXPECT_TRUE(onDisk == (c.wholeB ? versionB : versionA.substr(0, cut) + versionB.substr(cut)))
            << onDisk.size() << " bytes";
        bool ranged = false;
        for (const auto& r : server.requests())
            ranged = ranged || r.header("Range").has_value();
        EXPECT_EQ(ranged, c.ranged);
        EXPECT_EQ(f.flag(ids::disp::kResumeUnverified), c.unverified ? -1 : 0);
    }
}

// The same strong ETag on both attempts binds them: a strict resume asks only
// for the rest, and counts as checked.
TEST_F(EarlierCopy, TheSameStrongETagLetsAStrictResumeGoOn)
{
    TestServer server;
    auto served = std::make_shared<std::atomic<int>>(0);
    server.handle("/f", [=, this](const RecordedRequest& req) {
        Reply r = serveResource({.body = versionA, .etag = "\"same\""}, req);
        if ((*served)++ == 0)
            r.closeAfter = versionA.size() / 2;
        return r;
    });
    const std::string target = dir.file("s.bin");
    ControlFixture f;
    start(f, server, target);
    f.control->getFileInformation();
    f.control->downLoad();
    const std::size_t cut = readFile(target).size();
    ASSERT_GT(cut, 0u);
    f.let(ids::disp::kStrictResume, com::kTrue);
    f.log.clear();
    f.control->getFileInformation();
    f.control->dlResume();
    EXPECT_THAT(f.log.events, Contains(kSuccess));
    EXPECT_TRUE(readFile(target) == versionA);
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=" + std::to_string(cut) + "-");
    EXPECT_EQ(server.requests().back().header("If-Range"), "\"same\"");
    EXPECT_EQ(f.flag(ids::disp::kResumeUnverified), 0);
}
