// A file fetched over several connections (Connections) against servers that
// honour ranges, ignore them, change the file or prove nothing: each ends in
// one whole version, or in an error with the earlier copy kept. A cut
// download's record lets a resume continue every piece, and a record that
// does not match is not used.
#include "support/CaseName.h"
#include "support/Harness.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include "control/PieceRecord.h"
#include "platform/services/Files.h"

#include <gmock/gmock.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

using namespace dl;
using namespace dl::test;
using ::testing::HasSubstr;

namespace {

using dl::test::PrintTo;

constexpr std::int32_t kChunk = 65536;
const std::string kEarlier = "PRECIOUS earlier copy";
const std::string kSuccess = "StatusChange:Download Successful!";

// Two versions of one file, of the same length: a mixture of them would pass
// a length check.
const std::string& versionA()
{
    static const std::string v = generatedBytes(61, 0, 4 * 1024 * 1024 + 123);
    return v;
}
const std::string& versionB()
{
    static const std::string v = generatedBytes(62, 0, 4 * 1024 * 1024 + 123);
    return v;
}
const Resource resourceA{.body = versionA(), .etag = "\"A\""};
const Resource resourceB{.body = versionB(), .etag = "\"B\""};

bool ranged(const RecordedRequest& req) { return req.header("Range").has_value(); }

// A 206 of `req`'s range of `res` with a Content-Range of its own.
Reply shiftedRange(const Resource& res, const RecordedRequest& req)
{
    Reply r = serveResource(res, req);
    for (auto& [name, value] : r.headers)
        if (name == "Content-Range") {
            const auto dash = value.find('-');
            value = "bytes " + std::to_string(std::stoll(value.substr(6, dash - 6)) + 1) + value.substr(dash);
        }
    return r;
}

enum class Ends { Whole, Failed };

struct ServerCase {
    const char* name;
    std::int32_t connections;
    std::function<Reply(const RecordedRequest&)> serve;
    Ends ends;
    std::size_t requests; // 0: any number
};

const ServerCase kServers[] = {
    {"OneConnectionUnlessAsked", 1, [](const RecordedRequest& q) { return serveResource(resourceA, q); }, Ends::Whole,
     1},
    {"EveryPieceAskedWithIfRange", 4, [](const RecordedRequest& q) { return serveResource(resourceA, q); }, Ends::Whole,
     4},
    {"ByLastModifiedWhereNoETag", 4,
     [](const RecordedRequest& q) {
         return serveResource({.body = versionA(), .lastModified = "Tue, 14 Nov 2023 22:13:20 GMT"}, q);
     },
     Ends::Whole, 4},
    {"AWeakETagProvesNothing", 4,
     [](const RecordedRequest& q) { return serveResource({.body = versionA(), .etag = "W/\"A\""}, q); }, Ends::Whole,
     1},
    {"AServerThatIgnoresRanges", 4,
     [](const RecordedRequest& q) {
         return serveResource({.body = versionA(), .etag = "\"A\"", .acceptRanges = false}, q);
     },
     Ends::Whole, 1},
    // Some CDNs honour only the date form of If-Range: the whole file, same ETag.
    {"ACdnAnswersIfRangeWithTheWholeFile", 4,
     [](RecordedRequest q) {
         q.headers.clear();
         return serveResource(resourceA, q);
     },
     Ends::Whole, 0},
    {"AWrongRange", 4,
     [](const RecordedRequest& q) { return ranged(q) ? shiftedRange(resourceA, q) : serveResource(resourceA, q); },
     Ends::Whole, 0},
    {"AShortPiece", 4,
     [](const RecordedRequest& q) {
         Reply r = serveResource(resourceA, q);
         if (ranged(q))
             r.closeAfter = 1000;
         return r;
     },
     Ends::Whole, 0},
    {"PiecesRefused", 4,
     [](const RecordedRequest& q) {
         return ranged(q) ? Reply{.status = "HTTP/1.1 503 Service Unavailable", .body = "busy"}
                          : serveResource(resourceA, q);
     },
     Ends::Whole, 0},
    // The first reply's connection closes while it waits past its share; the
    // first pieces break off after it: the gaps are asked for once more.
    {"TheFirstRepliesConnectionClosedWhileItWaited", 4,
     [served = std::make_shared<std::atomic<int>>(0)](const RecordedRequest& q) {
         Reply r = serveResource(resourceA, q);
         if (!ranged(q)) {
             r.closeAfter = versionA().size() / 4 + 1000;
         } else if ((*served)++ < 3) {
             r.headerDelay = std::chrono::milliseconds(300);
             r.closeAfter = 1000;
         }
         return r;
     },
     Ends::Whole, 0},
    // The file is replaced once the first reply is under way.
    {"AFileThatChangesDuringTheDownload", 4,
     [](const RecordedRequest& q) { return serveResource(ranged(q) ? resourceB : resourceA, q); }, Ends::Failed, 0},
    // A server that ignores If-Range sends a range of the new version.
    {"AStaleIfRangeAnsweredWithARangeOfTheNewVersion", 4,
     [](RecordedRequest q) {
         if (!ranged(q))
             return serveResource(resourceA, q);
         std::erase_if(q.headers, [](const auto& h) { return h.first == "If-Range"; });
         return serveResource(resourceB, q);
     },
     Ends::Failed, 0},
};

// The events of each chunk come in their order, each chunk at most CHUNK
// bytes, the count rising to the whole file before DLComplete.
void expectChunkEvents(const std::vector<std::string>& events, std::int64_t size)
{
    const std::vector<std::string> round = {"Rate", "TimeLeft", "RecievedBytes", "Percent", "StatusChange"};
    std::int64_t last = 0;
    std::size_t i = 0;
    while (i < events.size() && events[i].rfind("Rate:", 0) != 0)
        ++i;
    for (; i + round.size() <= events.size() && events[i].rfind("Rate:", 0) == 0; i += round.size()) {
        for (std::size_t k = 0; k < round.size(); ++k)
            ASSERT_EQ(events[i + k].substr(0, events[i + k].find(':')), round[k]) << "event " << i + k;
        const std::int64_t count = std::stoll(events[i + 2].substr(events[i + 2].find(':') + 1));
        ASSERT_GE(count, last); // the same once more where one connection reads the empty end
        ASSERT_LE(count - last, kChunk);
        last = count;
    }
    EXPECT_EQ(last, size);
    EXPECT_EQ(events[i - 2], "Percent:100");
    ASSERT_LT(i, events.size());
    EXPECT_EQ(events[i], "DLComplete");
}

struct Servers : ::testing::TestWithParam<ServerCase> {};

} // namespace

TEST_P(Servers, EndInOneWholeVersionOrAnErrorWithTheEarlierCopyKept)
{
    const ServerCase& c = GetParam();
    TestServer server;
    server.handle("/f", c.serve);
    TempDir dir;
    const std::string target = dir.file("f.bin");
    writeFile(target, kEarlier);

    ControlFixture f;
    f.client.setChunk(kChunk);
    if (c.connections != 1) {
        ASSERT_EQ(f.client.setConnections(c.connections), CallResult::Ok);
    }
    f.setUrl(server.url("/f"));
    f.setSaveLocation(target);
    f.control->getFileInformation();
    f.log.clear();
    f.control->downLoad();

    if (c.ends == Ends::Whole) {
        ASSERT_FALSE(f.log.events.empty());
        EXPECT_EQ(f.log.events.back(), kSuccess) << narrow(f.client.lastFailure().cause);
        EXPECT_TRUE(readFile(target) == versionA()) << "not version A whole: " << readFile(target).size() << " bytes";
        expectChunkEvents(f.log.events, static_cast<std::int64_t>(versionA().size()));
        EXPECT_FALSE(std::filesystem::exists(target + ".part"));
        EXPECT_THAT(hiddenFiles(dir.path()), ::testing::IsEmpty());
    } else {
        EXPECT_THAT(f.log.events, ::testing::Not(::testing::Contains("DLComplete")));
        EXPECT_THAT(f.log.only({"DLECode"}), ::testing::ElementsAre("DLECode:1"));
        EXPECT_THAT(narrow(f.client.lastFailure().cause), HasSubstr("changed on the server"));
        EXPECT_EQ(readFile(target), kEarlier);
        // What is kept, if any byte came before the other version showed
        // (on a loaded machine its reply may come first), is of the first
        // version alone, and says so.
        if (std::filesystem::exists(target + ".part")) {
            const std::string part = readFile(target + ".part");
            const auto found = pieces::readRecord(fromUtf8(target + ".part"));
            ASSERT_TRUE(found.ofThisPart);
            EXPECT_EQ(found.record->version.validator, u"\"A\"");
            for (const pieces::Range& r : found.record->proven) {
                const auto at = static_cast<std::size_t>(r.begin), n = static_cast<std::size_t>(r.size());
                EXPECT_TRUE(part.compare(at, n, versionA(), at, n) == 0);
            }
        }
    }
    const auto requests = server.requests();
    if (c.requests != 0) {
        EXPECT_EQ(requests.size(), c.requests);
    }
    for (const RecordedRequest& q : requests) {
        if (!ranged(q))
            continue;
        const auto ifRange = q.header("If-Range");
        ASSERT_TRUE(ifRange.has_value()) << q.head;
        EXPECT_THAT(*ifRange, ::testing::AnyOf("\"A\"", "Tue, 14 Nov 2023 22:13:20 GMT")) << q.head;
    }
}

INSTANTIATE_TEST_SUITE_P(Connections, Servers, ::testing::ValuesIn(kServers), RowName());

namespace {

// What is done to the part and its record between the cut and the resume.
struct ResumeCase {
    const char* name;
    std::int32_t connections;
    std::function<void(const std::string& part)> meddle;
    bool everyPieceGoesOn; // the resume asks only for what the record says is missing
};

std::string recordFile(const std::string& part) { return pieces::recordPath(fromUtf8(part)); }

const ResumeCase kResumes[] = {
    {"EveryPieceGoesOn", 4, [](const std::string&) {}, true},
    {"OverOneConnectionToo", 1, [](const std::string&) {}, true},
    {"ARecordOfAnotherVersion", 4,
     [](const std::string& part) {
         std::string text = readFile(recordFile(part));
         text.replace(text.find("\"A\""), 3, "\"Z\"");
         writeFile(recordFile(part), text);
     },
     false},
    {"ARecordCutShort", 4,
     [](const std::string& part) {
         const std::string text = readFile(recordFile(part));
         writeFile(recordFile(part), text.substr(0, text.size() - 3));
     },
     false},
    // A copy of the part has its gaps, and another inode than the record names.
    {"ACopyOfThePart", 4,
     [](const std::string& part) {
         std::filesystem::copy_file(part, part + ".copy");
         std::filesystem::rename(part + ".copy", part);
     },
     false},
};

struct Resumes : ::testing::TestWithParam<ResumeCase> {};

} // namespace

TEST_P(Resumes, ACutDownloadInPiecesResumesToTheWholeFile)
{
    const ResumeCase& c = GetParam();
    TestServer server;
    // Slow enough that the cut comes while every piece is under way.
    server.handle("/f", [](const RecordedRequest& q) {
        Reply r = serveResource(resourceA, q);
        r.bodyDelayPerKiB = std::chrono::milliseconds(1);
        return r;
    });
    TempDir dir;
    const std::string target = dir.file("f.bin"), part = target + ".part";
    {
        ControlFixture f;
        f.client.setChunk(kChunk);
        f.client.setConnections(4);
        f.setUrl(server.url("/f"));
        f.setSaveLocation(target);
        f.log.handler = [&](com::DispId id, std::span<com::Variant> args) {
            if (id == ids::event::kRecievedBytes && args[0].toLong() >= 1024 * 1024 && !f.client.cCancel())
                f.control->cancel();
        };
        f.control->getFileInformation();
        f.control->downLoad();
        ASSERT_EQ(f.log.events.back(), "StatusChange:Cancelled.");
    }
    ASSERT_FALSE(std::filesystem::exists(target));
    const auto found = pieces::readRecord(fromUtf8(part));
    ASSERT_TRUE(found.ofThisPart) << "no record beside " << part;
    const pieces::Proven cut(found.record->proven);
    EXPECT_GT(cut.ranges().size(), 1u) << "the cut kept one piece only";
    EXPECT_LT(cut.total(), static_cast<std::int64_t>(versionA().size()));
    const std::size_t before = server.requestCount();

    c.meddle(part);
    ControlFixture g;
    g.client.setChunk(kChunk);
    if (c.connections != 1)
        g.client.setConnections(c.connections);
    g.setUrl(server.url("/f"));
    g.setSaveLocation(target);
    g.control->getFileInformation();
    g.log.clear();
    g.control->dlResume();
    EXPECT_EQ(g.log.events.back(), kSuccess) << narrow(g.client.lastFailure().cause);
    EXPECT_TRUE(readFile(target) == versionA()) << "not the file whole: " << readFile(target).size() << " bytes";
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_FALSE(std::filesystem::exists(recordFile(part)));

    if (c.everyPieceGoesOn) {
        // Only the gaps were asked for, and nothing proven came again.
        std::int64_t asked = 0;
        const auto requests = server.requests();
        for (std::size_t i = before + 1; i < requests.size(); ++i) {
            const std::string range = requests[i].header("Range").value_or("");
            ASSERT_EQ(range.rfind("bytes=", 0), 0u) << requests[i].head;
            const auto dash = range.find('-');
            asked += std::stoll(range.substr(dash + 1)) - std::stoll(range.substr(6, dash - 6)) + 1;
        }
        EXPECT_EQ(asked, static_cast<std::int64_t>(versionA().size()) - cut.total());
        const auto received = g.log.only({"RecievedBytes"});
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back(), "RecievedBytes:" + std::to_string(versionA().size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Connections, Resumes, ::testing::ValuesIn(kResumes), RowName());

TEST(Connections, ABadCountFailsTheRequestAndNamesIt)
{
    TestServer server;
    server.resource("/f", resourceA);
    for (const std::int32_t bad : {0, -1, 17}) {
        ControlFixture f;
        f.client.setConnections(bad);
        f.setUrl(server.url("/f"));
        f.control->getFileInformation();
        EXPECT_EQ(narrow(f.client.lastFailure().cause),
                  "Connections " + std::to_string(bad) + " is not a number of connections from 1 to 16");
        EXPECT_EQ(f.client.lastFailure().kind, ids::error_kind::kOther);
    }
    EXPECT_EQ(server.requestCount(), 0u);
}
