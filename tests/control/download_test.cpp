// DownLoad against the loopback server: the file written, the events of every
// chunk and of the end, cancel, pause, the by-reference count, overwrite
// prompting and the error path.
#include "support/Harness.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include "platform/services/Attributes.h"

#include <gmock/gmock.h>

#include <cmath>
#include <sys/stat.h>

using namespace dl;
using namespace dl::test;
using ::testing::ElementsAre;

namespace {

// Compared letter for letter with the event text, spelling included.
const std::string kReceiving = "StatusChange:Recieving File, Inputting DATA to File.";

// The events with the speed and time texts reduced to their names, which
// depend on the clock.
std::vector<std::string> shape(const std::vector<std::string>& events)
{
    std::vector<std::string> out;
    // rfind from position 0 tests for a prefix, so "Rate:2 KB/S" becomes "Rate". The number and
    // order of the events stay as they were.
    for (const auto& e : events)
        out.push_back(e.rfind("Rate:", 0) == 0 ? "Rate" : e.rfind("TimeLeft:", 0) == 0 ? "TimeLeft" : e);
    return out;
}

// The five events of one read, in the order the loop raises them; count is the total so far. The
// percentage is rounded to the nearest whole number: 1024 of 2500 is 40.96 and gives 41. size must
// not be 0.
std::vector<std::string> turn(std::int64_t count, std::int64_t size)
{
    const auto percent =
        static_cast<long long>(std::nearbyint(static_cast<double>(count) / static_cast<double>(size) * 100));
    return {"Rate", "TimeLeft", "RecievedBytes:" + std::to_string(count), "Percent:" + std::to_string(percent),
            kReceiving};
}

// A control with its own server and folder. target is built from dir and therefore declared after
// it. fetch reads target when it is called, so a test can point it elsewhere beforehand.
struct DownloadFixture : ControlFixture {
    TestServer server;
    TempDir dir;
    std::string target = dir.file("out.bin");

    // Serves `body` at /f and runs GetFileInformation and DownLoad.
    void fetch(const Reply& reply)
    {
        server.reply("/f", reply);
        setUrl(server.url("/f"));
        setSaveLocation(target);
        // DownLoad reads the body of the reply that this header request leaves open; without it
        // DownLoad takes the error path. Clearing the log afterwards leaves DownLoad's events
        // alone in it, though a handler set earlier sees those of both calls.
        control->getFileInformation();
        log.clear();
        control->downLoad();
    }
    void fetchBody(const std::string& body) { fetch({.body = body}); }
    // What DownLoad raises on a failure, code last. The address is that of /f, so the list fits
    // controls pointed there.
    std::vector<std::string> errorEvents() const
    {
        return {"DLError:Error Downloading File from : " + server.url("/f"),
                "StatusChange:Download Aborted Due To Error In Download!", "DLECode:1"};
    }
};

} // namespace

TEST(DownloadLoop, WritesTheBodyAndReportsEveryChunk)
{
    for (std::int32_t chunk : {1024, 4096}) {
        // Sizes just below, on and just above a chunk boundary, a single byte, and one of many
        // chunks that ends in a short rest.
        for (std::size_t size : {1u, 1023u, 1024u, 1025u, 2500u, 4097u, 3u * 1024 * 1024 + 7}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + " body " + std::to_string(size));
            DownloadFixture f;
            f.let(ids::disp::kChunk, chunk);
            const std::string body = generatedBytes(7, 0, size);
            f.fetchBody(body);

            std::vector<std::string> expected = {"StatusChange:Opening " + f.target + " For DATA Input."};
            std::size_t count = 0;
            // Replays the loop's reads. 2500 bytes in chunks of 1024 come as 1024, 1024, 452 and
            // 0: the read of 452 does not end the loop, so a further read brings nothing and
            // reports 2500 and 100 percent again. 1025 bytes come as 1024 and 1, and the single
            // byte ends it.
            for (;;) {
                const std::size_t got = std::min(static_cast<std::size_t>(chunk), size - count);
                count += got;
                const auto t = turn(static_cast<std::int64_t>(count), static_cast<std::int64_t>(size));
                expected.insert(expected.end(), t.begin(), t.end());
                if (got < 2) // a one-byte chunk ends the loop without a further read
                    break;
            }
            expected.push_back("DLComplete");
            expected.push_back("StatusChange:Download Successful!");
            EXPECT_EQ(shape(f.log.events), expected);
            // EXPECT_TRUE on the comparison keeps a mismatch from printing megabytes of body.
            EXPECT_TRUE(readFile(f.target) == body);
            EXPECT_EQ(f.flag(ids::disp::kInDL), 0);
            // Among these sizes this holds for 1024 bytes in chunks of 1024: the first turn leaves
            // nothing to fetch, and the time left must read zero.
            if (size % static_cast<std::size_t>(chunk) == 0) {
                const auto times = f.log.only({"TimeLeft"});
                EXPECT_EQ(times.back(), "TimeLeft:0 sec");
            }
        }
    }
}

TEST(DownloadLoop, BodiesThatCannotCompleteTakeTheErrorPath)
{
    struct Case {
        const char* name;
        Reply reply;
        std::int32_t chunk;
        std::string onDisk;
        // 3000 of 10000 bytes give turns at 10, 20 and 30 percent. In the last row the third read
        // brings a single byte, which ends the loop as a finished download would, but 2049 of 3000
        // bytes is not the whole body.
        std::vector<std::string> before; // events ahead of the error events
    };
    const std::string body = generatedBytes(3, 0, 10000);
    // clang-format off
    const Case cases[] = {
        {"empty body", {.body = ""}, 1024, "", {}},
        {"closed mid-body", {.body = body, .closeAfter = 3000}, 1024, body.substr(0, 3000),
         {"Rate", "TimeLeft", "RecievedBytes:1024", "Percent:10", kReceiving, "Rate", "TimeLeft",
          "RecievedBytes:2048", "Percent:20", kReceiving, "Rate", "TimeLeft", "RecievedBytes:3000", "Percent:30",
          kReceiving}},
        {"closed one byte into the last chunk", {.body = body.substr(0, 3000), .closeAfter = 2049}, 1024,
         body.substr(0, 2049),
         {"Rate", "TimeLeft", "RecievedBytes:1024", "Percent:34", kReceiving, "Rate", "TimeLeft",
          "RecievedBytes:2048", "Percent:68", kReceiving, "Rate", "TimeLeft", "RecievedBytes:2049", "Percent:68",
          kReceiving}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFixture f;
        f.let(ids::disp::kChunk, c.chunk);
        f.fetch(c.reply);
        auto events = shape(f.log.events);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), "StatusChange:Opening " + f.target + " For DATA Input.");
        events.erase(events.begin());
        const auto tail = static_cast<std::ptrdiff_t>(std::min<std::size_t>(events.size(), 3));
        EXPECT_EQ(std::vector<std::string>(events.begin(), events.end() - tail), c.before);
        EXPECT_EQ(std::vector<std::string>(events.end() - tail, events.end()), f.errorEvents());
        EXPECT_TRUE(readFile(f.target) == c.onDisk);
        EXPECT_EQ(f.log.only({"DLComplete"}).size(), 0u);
        // InDL is still set after a failure in the loop. A failure ahead of the loop, as with a
        // chunk below two, leaves it 0.
        EXPECT_EQ(f.flag(ids::disp::kInDL), -1);
    }
}

TEST(DownloadLoop, WithoutAnUnreadReplyNoFileIsTouched)
{
    const std::string body = generatedBytes(4, 0, 3000);
    const std::string kept = "the copy the user already has";
    const std::string refused = refusedUrl("/f");
    using Step = std::function<void(DownloadFixture&)>;
    auto headerRequest = [](Reply r) -> Step {
        return [r](DownloadFixture& f) {
            f.server.reply("/f", r);
            f.control->getFileInformation();
        };
    };
    // The download here uses up the reply, in whole or up to the cancel, so the DownLoad under
    // test finds no unread one. The handler is taken off again before that second call.
    auto afterADownload = [body](bool cancelled) -> Step {
        return [body, cancelled](DownloadFixture& f) {
            f.server.reply("/f", {.body = body});
            if (cancelled)
                f.log.handler = [&f](com::DispId id, std::span<com::Variant>) {
                    if (id == ids::event::kPercent)
                        f.control->cancel();
                };
            f.control->getFileInformation();
            f.control->downLoad();
            f.log.handler = nullptr;
        };
    };
    struct Case {
        const char* name;
        Step before; // what the host did ahead of DownLoad
    };
    const Case cases[] = {
        {"no header request", [](DownloadFixture&) {}},
        {"401", headerRequest({.status = "HTTP/1.1 401 Unauthorized", .body = "no"})},
        {"403", headerRequest({.status = "HTTP/1.1 403 Forbidden", .body = "no"})},
        {"404", headerRequest({.status = "HTTP/1.1 404 Not Found", .body = "none"})},
        {"500", headerRequest({.status = "HTTP/1.1 500 Internal Server Error", .body = "oops"})},
        {"no Content-Length", headerRequest({.body = body, .contentLength = false})},
        {"206 part of the file", headerRequest({.status = "HTTP/1.1 206 Partial Content",
                                                .headers = {{"Content-Range", "bytes 0-499/4000"}},
                                                .body = body.substr(0, 500)})},
        {"Content-Length and chunked",
         headerRequest({.headers = {{"Content-Length", "4000"}}, .body = body.substr(0, 100), .chunked = true})},
        {"refused connection",
         [&](DownloadFixture& f) {
             // Replaces the address set by the loop below, which is why the expected events are
             // built from the Url the control holds at the end.
             f.setUrl(refused);
             f.control->getFileInformation();
         }},
        {"header request cancelled",
         [](DownloadFixture& f) {
             // The reply comes only once the cancel is made.
             auto latch = std::make_shared<Latch>();
             // The latch is shared by the server, which waits on it before sending headers, and by
             // the pump callback, which runs while the header request waits.
             f.server.reply("/f", {.body = "abc", .holdHeaders = latch});
             f.services.onPump = [&f, latch](int n) {
                 if (n == 0) {
                     f.control->cancel();
                     latch->open();
                 }
             };
             f.control->getFileInformation();
             f.services.onPump = nullptr;
         }},
        {"a completed download", afterADownload(false)},
        {"a cancelled download: its body was read in part", afterADownload(true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFixture f;
        f.setUrl(f.server.url("/f"));
        f.setSaveLocation(f.target);
        c.before(f);
        // Written after the step, since a step that downloads has put its own file at this path.
        writeFile(f.target, kept);
        f.log.clear();
        f.control->downLoad();
        const std::string url = narrow(f.get(ids::disp::kUrl).toText());
        EXPECT_EQ(f.log.events,
                  (std::vector<std::string>{"DLError:Error Downloading File from : " + url,
                                            "StatusChange:Download Aborted Due To Error In Download!", "DLECode:1"}));
        EXPECT_EQ(readFile(f.target), kept);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir.path()), {}), 1);
    }
}

TEST(DownloadLoop, TheOldFileStaysUntilTheFirstChunkIsInHand)
{
    const std::string body = generatedBytes(6, 0, 3000);
    const std::string old = "an older copy of the file";
    struct Case {
        const char* name;
        Reply reply;
        bool yesToOverwrite; // PromptOverwrite, answered Yes; else deleted without a question
        bool cancelAtOpening;
        const char* ending;
        bool replaced;
    };
    const Case cases[] = {
        {"body broken before its first byte", {.body = body, .closeAfter = 0}, false, false, "DLECode:1", false},
        {"the same after Yes", {.body = body, .closeAfter = 0}, true, false, "DLECode:1", false},
        {"cancel before the first chunk", {.body = body}, false, true, "StatusChange:Cancelled.", false},
        {"cancel before the first chunk after Yes", {.body = body}, true, true, "StatusChange:Cancelled.", false},
        {"the whole body", {.body = body}, false, false, "StatusChange:Download Successful!", true},
        {"the whole body after Yes", {.body = body}, true, false, "StatusChange:Download Successful!", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFixture f;
        writeFile(f.target, old);
        if (c.yesToOverwrite) {
            f.let(ids::disp::kPromptOverwrite, com::kTrue);
            f.services.boxAnswers = {box::kYes};
        }
        if (c.cancelAtOpening)
            f.log.handler = [&](com::DispId, std::span<com::Variant> args) {
                // Cancels from inside the status event that announces the opening, which comes
                // before the first chunk is written.
                if (narrow(args[0].toText()).rfind("Opening ", 0) == 0)
                    f.control->cancel();
            };
        f.fetch(c.reply);
        EXPECT_EQ(f.log.events.front(), "StatusChange:Opening " + f.target + " For DATA Input.");
        EXPECT_EQ(f.log.events.back(), c.ending);
        // After Yes too the old file is whole when no chunk came, so the answer by itself deletes
        // nothing.
        EXPECT_TRUE(readFile(f.target) == (c.replaced ? body : old));
        // Nothing is left beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir.path()), {}), 1);
    }
}

TEST(DownloadLoop, RateAndTimeLeftOnTheScriptedClock)
{
    // The clock stands still at `headerClock` for the header request and at
    // `loopClock` for the loop; the body is 2048 bytes in chunks of 1024.
    struct Case {
        const char* name;
        // The speed is counted from an origin one second before headerClock. With 1000 and 1000
        // one second has passed: 1024 bytes make 1 KB/S, and the 1024 left take 1 second. With
        // 1001 two seconds have passed, which gives 512 Bytes/S and 2 seconds left.
        float headerClock, loopClock;
        // Three turns, since 2048 bytes come as 1024, 1024 and 0. Past midnight the time passed is
        // 0.5 - 86398 = -86397.5 seconds, so the speed is negative and sent as an empty text,
        // while the 1024 bytes left come to about -24 hours.
        std::vector<std::string> texts; // Rate and TimeLeft of every turn
        // True where loopClock equals the origin, 1000 - 1 = 999: no time has passed to divide by,
        // and the download fails before it sends a Rate.
        bool fails;
    };
    // clang-format off
    const Case cases[] = {
        {"origin one second before the headers", 1000, 1000,
         {"Rate:1 KB/S", "TimeLeft:1 sec", "Rate:2 KB/S", "TimeLeft:0 sec", "Rate:2 KB/S", "TimeLeft:0 sec"}, false},
        {"two seconds after the origin", 1000, 1001,
         {"Rate:512 Bytes/S", "TimeLeft:2 sec", "Rate:1 KB/S", "TimeLeft:0 sec", "Rate:1 KB/S", "TimeLeft:0 sec"},
         false},
        {"past midnight: the speed turns negative", 86399, 0.5f,
         {"Rate:", "TimeLeft:-24 hr 0 min", "Rate:", "TimeLeft:0 sec", "Rate:", "TimeLeft:0 sec"}, false},
        {"the clock equal to the start", 1000, 999, {}, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFixture f;
        // With a step of 0 reading the clock does not move it, so each turn is worked out at the
        // same time.
        f.services.clockStep = 0;
        f.services.clock = c.headerClock;
        f.server.reply("/f", {.body = std::string(2048, 't')});
        f.setUrl(f.server.url("/f"));
        f.setSaveLocation(f.target);
        f.control->getFileInformation();
        f.services.clock = c.loopClock;
        f.log.clear();
        f.control->downLoad();
        EXPECT_EQ(f.log.only({"Rate", "TimeLeft"}), c.texts);
        EXPECT_EQ(f.log.events.back(), c.fails ? "DLECode:1" : "StatusChange:Download Successful!");
    }
}

TEST(DownloadLoop, AHostMayReleaseTheControlFromAHandler)
{
    struct Case {
        const char* name;
        bool (DownLoad::*method)();
        // At 34 percent the first 1024 of 3000 bytes have come. DLResume starts from the 500 bytes
        // on disk, so its first chunk brings the count to 1524.
        const char* releaseAt; // the event whose handler lets the host's client go
        const char* lastEvent;
    };
    const Case cases[] = {
        {"GetFileInformation", &DownLoad::getFileInformation, "StatusChange:Initiating Connection.",
         "StatusChange:Retrieving File Information Complete!"},
        {"DownLoad", &DownLoad::downLoad, "Percent:34", "StatusChange:Download Successful!"},
        {"DLResume", &DownLoad::dlResume, "RecievedBytes:1524", "StatusChange:Download Successful!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFixture f;
        const std::string body = generatedBytes(8, 0, 3000);
        Resource r;
        r.body = body;
        f.server.resource("/f", r);
        f.setUrl(f.server.url("/f"));
        f.setSaveLocation(f.target);
        if (c.method != &DownLoad::getFileInformation) {
            writeFile(f.target, body.substr(0, 500)); // the part a resume continues
            // DownLoad and DLResume need the reply of a header request; it is fetched before the
            // handler is set, so that the release falls inside the method under test.
            f.control->getFileInformation();
        }
        const int live = DownLoad::liveObjects();
        bool aliveAfterRelease = false;
        f.log.handler = [&](com::DispId, std::span<com::Variant>) {
            // The log has recorded the event by the time its handler runs, so the last entry names
            // the event being handled.
            if (f.log.events.back() == c.releaseAt) {
                f.client.reset(); // unadvised, unsited, released
                f.control = {};
                // The test's last reference is gone here, yet the count is unchanged: the control
                // has to stay alive until the running method returns.
                aliveAfterRelease = DownLoad::liveObjects() == live;
            }
        };
        // A plain pointer that holds no reference. f.control is emptied during the call, and the
        // object is gone after it, so the pointer must not be used again.
        DownLoad* control = f.control.get();
        (control->*c.method)();
        EXPECT_TRUE(aliveAfterRelease);
        EXPECT_EQ(f.log.events.back(), c.lastEvent);
        EXPECT_EQ(DownLoad::liveObjects(), live - 1); // gone once the method returned
        if (c.method != &DownLoad::getFileInformation) {
            EXPECT_TRUE(readFile(f.target) == body);
        }
    }
}

TEST(DownloadLoop, NobodyToAskLeavesTheFileAsItIs)
{
    DownloadFixture f;
    writeFile(f.target, "the user's copy");
    f.let(ids::disp::kPromptOverwrite, com::kTrue);
    f.services.answerable = false;
    // What boxes nobody can answer fall through to: No, the default path, No.
    f.services.boxAnswers = {box::kNo, box::kNo};
    // In OverwritePrompting the answers No, the same path, No end with the file overwritten. Here
    // they would do the same, so DownLoad has to fail without asking.
    f.services.inputAnswers = {fromUtf8(f.target)};
    f.fetchBody("a new body");
    EXPECT_EQ(f.log.events, f.errorEvents());
    EXPECT_EQ(readFile(f.target), "the user's copy");
    EXPECT_TRUE(f.services.boxes.empty());
    EXPECT_TRUE(f.services.inputs.empty());
}

TEST(DownloadLoop, TheRecordedOriginIsWhereTheBytesCameFromWithoutAPassword)
{
    struct Case {
        const char* name;
        const char* path; // asked for
        const char* served; // where the bytes are
    } cases[] = {
        {"asked for", "/f", "/f"},
        {"after a redirect", "/old", "/f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFixture f;
        std::string url = f.server.url(c.path);
        // Adds a name and password right behind the two slashes, which the +2 skips. The attribute
        // must come back without them.
        url.insert(url.find("//") + 2, "user:secret@");
        f.server.reply("/f", {.body = "payload"});
        // With /f asked for this reply stays unused; with /old it leads to /f, and the recorded
        // address must be the one that served the bytes.
        f.server.reply("/old", {.status = "HTTP/1.1 301 Moved Permanently", .headers = {{"Location", "/f"}}});
        f.setUrl(url);
        f.setSaveLocation(f.target);
        f.control->getFileInformation();
        f.control->downLoad();
        ASSERT_EQ(readFile(f.target), "payload");
        const auto origin = files::getAttribute(fromUtf8(f.target), kOriginUrlAttribute);
        if (!origin)
            GTEST_SKIP() << "this file system keeps no extended attributes";
        EXPECT_EQ(*origin, f.server.url(c.served));
    }
}

TEST(DownloadLoop, ChunkBelowTwoFailsBeforeAnyFileIsTouched)
{
    for (std::int32_t chunk : {1, 0, -5}) {
        SCOPED_TRACE(chunk);
        DownloadFixture f;
        writeFile(f.target, "keep me");
        // The property stores these numbers unchecked, so the limit shows in DownLoad. It fails
        // ahead of the opening status, with InDL still 0.
        f.let(ids::disp::kChunk, chunk);
        f.fetchBody("0123456789");
        EXPECT_EQ(f.log.events, f.errorEvents());
        EXPECT_EQ(readFile(f.target), "keep me");
        EXPECT_EQ(f.flag(ids::disp::kInDL), 0);
    }
}

TEST(DownloadLoop, CancelAndTheCancelFlag)
{
    const std::string body = generatedBytes(5, 0, 2500);
    {
        SCOPED_TRACE("cancel before the call");
        DownloadFixture f;
        writeFile(f.target, "old");
        f.server.reply("/f", {.body = body});
        f.setUrl(f.server.url("/f"));
        f.setSaveLocation(f.target);
        f.control->getFileInformation();
        // DownLoad finds the flag set on entry and returns without an event or a change to the
        // file. It does not clear the flag, so a further call would return the same way.
        f.control->cancel();
        f.log.clear();
        f.control->downLoad();
        EXPECT_TRUE(f.log.events.empty());
        EXPECT_EQ(f.flag(ids::disp::kCCancel), -1);
        EXPECT_EQ(readFile(f.target), "old");
    }
    {
        SCOPED_TRACE("cancel during the first chunk's events");
        DownloadFixture f;
        f.log.handler = [&](com::DispId id, std::span<com::Variant>) {
            // The handler runs inside the Percent event of the first chunk. The turn is still
            // finished: its receiving status follows the cancel's own, and the loop stops after
            // that.
            if (id == ids::event::kPercent && f.log.only({"Percent"}).size() == 1)
                f.control->cancel();
        };
        f.fetchBody(body);
        EXPECT_THAT(std::vector<std::string>(f.log.events.end() - 4, f.log.events.end()),
                    ElementsAre("StatusChange:Cancelling..", kReceiving, "DLECode:4", "StatusChange:Cancelled."));
        EXPECT_EQ(readFile(f.target), body.substr(0, 1024));
        // Here the loop has acted on the cancel and cleared the flag, while InDL stays set.
        EXPECT_EQ(f.flag(ids::disp::kCCancel), 0);
        EXPECT_EQ(f.flag(ids::disp::kInDL), -1);
    }
    {
        SCOPED_TRACE("cancel during the last chunk's events");
        DownloadFixture g; // chunks of 1024, 1024 and 1: the one-byte chunk is the last
        g.log.handler = [&](com::DispId id, std::span<com::Variant>) {
            // By the third Percent the whole body has come, and the single byte has decided that
            // the loop ends. The cancel is too late: the download succeeds, and CCancel stays set.
            if (id == ids::event::kPercent && g.log.only({"Percent"}).size() == 3)
                g.control->cancel();
        };
        g.fetchBody(body.substr(0, 2049));
        EXPECT_THAT(
            std::vector<std::string>(g.log.events.end() - 4, g.log.events.end()),
            ElementsAre("StatusChange:Cancelling..", kReceiving, "DLComplete", "StatusChange:Download Successful!"));
        EXPECT_EQ(g.flag(ids::disp::kCCancel), -1);
        EXPECT_EQ(readFile(g.target), body.substr(0, 2049));
    }
}

TEST(DownloadLoop, PauseWaitsAfterTheChunkUntilUnpaused)
{
    const std::string body = generatedBytes(9, 0, 2500);
    DownloadFixture f;
    com::Flag pause = com::kTrue;
    // Pausing ahead of the download does not hold up the header request; the wait starts once the
    // first chunk has been reported.
    f.control->pause(pause);
    int paused = 0;
    // Unpauses from inside the third Paused event. The counter moves on Paused events alone
    // because && stops at the first false test.
    f.log.handler = [&](com::DispId id, std::span<com::Variant> args) {
        if (id == ids::event::kStatusChange && args[0].toText() == u"Paused." && ++paused == 3)
            f.control->pause(com::kFalse);
    };
    f.server.reply("/f", {.body = body});
    f.setUrl(f.server.url("/f"));
    f.setSaveLocation(f.target);
    f.control->getFileInformation();
    f.log.clear();
    // The header request may have pumped as well, so just the waits added by DownLoad are counted.
    const int waitingBefore = f.services.waitingPumps;
    f.control->downLoad();
    const auto events = shape(f.log.events);
    const std::vector<std::string> firstTurn = turn(1024, 2500);
    std::vector<std::string> expected = {"StatusChange:Opening " + f.target + " For DATA Input."};
    expected.insert(expected.end(), firstTurn.begin(), firstTurn.end());
    for (const char* e :
         {"StatusChange:Paused.", "StatusChange:Paused.", "StatusChange:Paused.", "StatusChange:Unpausing"})
        expected.push_back(e);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(expected.size())),
              expected);
    EXPECT_EQ(f.log.events.back(), "StatusChange:Download Successful!");
    // Each turn of the wait may block for the next message instead of spinning.
    EXPECT_EQ(f.services.waitingPumps - waitingBefore, 3);
    EXPECT_EQ(readFile(f.target), body);

    DownloadFixture g;
    g.control->pause(com::Flag{1}); // stored, pauses nothing
    EXPECT_TRUE(g.log.events.empty());
    g.fetchBody(body);
    EXPECT_EQ(g.log.only({"StatusChange:Paused."}).size(), 0u);
    EXPECT_EQ(g.flag(ids::disp::kCPause), 1);
}

TEST(DownloadLoop, AHandlerAssigningTheReceivedCountChangesIt)
{
    DownloadFixture f;
    f.log.handler = [&](com::DispId id, std::span<com::Variant> args) {
        // The event is logged with 1024 before the handler puts 0 in its place, so the log shows
        // what the control sent.
        if (id == ids::event::kRecievedBytes && f.log.only({"RecievedBytes"}).size() == 1)
            args[0] = std::int32_t{0};
    };
    f.fetchBody(std::string(2500, 'r'));
    // After the 0 the percentage is 0 as well, and the count goes on from there: 0 + 1024 is 41
    // percent of 2500, and 1024 + 452 = 1476 is 59. The last read brings nothing and repeats 1476.
    // The changed count alters the reports but not the file.
    EXPECT_THAT(f.log.only({"RecievedBytes", "Percent"}),
                ElementsAre("RecievedBytes:1024", "Percent:0", "RecievedBytes:1024", "Percent:41", "RecievedBytes:1476",
                            "Percent:59", "RecievedBytes:1476", "Percent:59"));
    EXPECT_EQ(readFile(f.target), std::string(2500, 'r'));

    // Past the Long limit the count overflows: the error path.
    DownloadFixture g;
    g.log.handler = [&](com::DispId id, std::span<com::Variant> args) {
        // The second chunk makes 2147483000 + 1024 = 2147484024, which is 377 past the largest
        // Long.
        if (id == ids::event::kRecievedBytes)
            args[0] = std::int32_t{2147483000};
    };
    g.fetchBody(std::string(2500, 'r'));
    EXPECT_EQ(g.log.events.back(), "DLECode:1");
}

TEST(DownloadLoop, ConnectionFlagIsTestedOnlyWithOnlineCheck)
{
    for (bool onlineCheck : {true, false}) {
        SCOPED_TRACE(onlineCheck);
        DownloadFixture f;
        writeFile(f.target, "untouched");
        f.server.reply("/f", {.body = "payload"});
        f.setUrl(f.server.url("/f"));
        f.setSaveLocation(f.target);
        f.control->getFileInformation(); // runs no test: Connected stays 0
        // Turned on after the header request, which would otherwise have tested the connection
        // itself. DownLoad goes by the flag Connected, still 0, although the server can be
        // reached.
        f.let(ids::disp::kOnlineCheck, onlineCheck ? com::kTrue : com::kFalse);
        f.log.clear();
        f.control->downLoad();
        if (onlineCheck) {
            EXPECT_EQ(f.log.events,
                      (std::vector<std::string>{"DLECode:5", "DLError:No Connection Found!",
                                                "StatusChange:Download aborted, no connection present!"}));
            EXPECT_EQ(readFile(f.target), "untouched");
        } else {
            EXPECT_EQ(f.log.events.back(), "StatusChange:Download Successful!");
            EXPECT_EQ(readFile(f.target), "payload");
        }
    }
}

TEST(DownloadLoop, KeepTypeWritesToThePathWithTheUrlsExtension)
{
    DownloadFixture f;
    f.let(ids::disp::kKeepType, com::kTrue);
    f.server.reply("/setup.exe", {.body = "MZ"});
    f.setUrl(f.server.url("/setup.exe"));
    // The extension of the address replaces that of the save location: setup.tmp is written as
    // setup.exe. SaveLocation itself keeps the name it was given.
    f.setSaveLocation(f.dir.file("setup.tmp"));
    f.control->getFileInformation();
    f.control->downLoad();
    EXPECT_EQ(readFile(f.dir.file("setup.exe")), "MZ");
    EXPECT_FALSE(std::filesystem::exists(f.dir.file("setup.tmp")));
    EXPECT_EQ(f.get(ids::disp::kSaveLocation), com::Variant(fromUtf8(f.dir.file("setup.tmp"))));

    DownloadFixture g; // a save location too short for the rule
    g.let(ids::disp::kKeepType, com::kTrue);
    g.server.reply("/f", {.body = "MZ"});
    g.setUrl(g.server.url("/f"));
    g.setSaveLocation("a.tmp");
    g.control->getFileInformation();
    g.log.clear();
    g.control->downLoad();
    EXPECT_EQ(g.log.events.back(), "DLECode:1");
}

TEST(DownloadLoop, OverwritePrompting)
{
    struct Case {
        const char* name;
        bool prompt;
        std::deque<int> boxAnswers;
        std::vector<std::string> typed; // "@target" stands for the target path, "@TARGET" for it in upper case
        // Titles of the boxes in the order they appear. Error! follows an empty or blank path and
        // asks for another; Try Again? follows the same path, where Yes asks again and No
        // overwrites the file.
        std::vector<std::string> boxTitles;
        std::string writtenTo; // "@target", "@other" or "@TARGET"
    };
    // clang-format off
    const Case cases[] = {
        {"no prompt: deleted silently", false, {}, {}, {}, "@target"},
        {"Yes", true, {box::kYes}, {}, {"Overwrite?"}, "@target"},
        {"No, Cancel, then a path", true, {box::kNo, box::kOk}, {"", "@other"}, {"Overwrite?", "Error!"}, "@other"},
        {"No, a lone space, then a path", true, {box::kNo, box::kOk}, {" ", "@other"}, {"Overwrite?", "Error!"},
         "@other"},
        {"No, then the path in other case", true, {box::kNo}, {"@TARGET"}, {"Overwrite?"}, "@TARGET"},
        {"No, the same path, then No", true, {box::kNo, box::kNo}, {"@target"}, {"Overwrite?", "Try Again?"},
         "@target"},
        {"No, the same path, Yes, then a path", true, {box::kNo, box::kYes}, {"@target", "@other"},
         {"Overwrite?", "Try Again?"}, "@other"},
    };
    // clang-format on
    const std::string body = "new body";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFixture f;
        f.target = f.dir.file("name.bin");
        const std::string other = f.dir.file("other.bin");
        // Upper case in the name alone, not in the folder. The comparison with the target takes
        // case into account, so this counts as a different file.
        const std::string upper = f.dir.file("NAME.BIN");
        // The folder is made anew for each case, so the table uses placeholders that are resolved
        // here; other texts, such as the empty one, pass unchanged.
        auto resolve = [&](const std::string& s) {
            return s == "@target" ? f.target : s == "@other" ? other : s == "@TARGET" ? upper : s;
        };
        writeFile(f.target, "an older and longer file");
        f.let(ids::disp::kPromptOverwrite, c.prompt ? com::kTrue : com::kFalse);
        f.services.boxAnswers = c.boxAnswers;
        for (const auto& t : c.typed)
            f.services.inputAnswers.push_back(fromUtf8(resolve(t)));
        f.fetchBody(body);

        const std::string written = resolve(c.writtenTo);
        EXPECT_EQ(readFile(written), body);
        EXPECT_EQ(f.log.events.front(), "StatusChange:Opening " + written + " For DATA Input.");
        if (written != f.target) {
            EXPECT_EQ(readFile(f.target), "an older and longer file");
        }
        std::vector<std::string> titles;
        for (const auto& b : f.services.boxes)
            titles.push_back(b.title);
        EXPECT_EQ(titles, c.boxTitles);
        EXPECT_EQ(f.services.inputs.size(), c.typed.size());
        // A path typed in at the prompt serves this download and is not stored in SaveLocation.
        EXPECT_EQ(f.get(ids::disp::kSaveLocation), com::Variant(fromUtf8(f.target)));
    }

    // The texts and styles of the boxes.
    DownloadFixture f;
    writeFile(f.target, "x");
    f.let(ids::disp::kPromptOverwrite, com::kTrue);
    f.services.boxAnswers = {box::kNo, box::kOk, box::kNo};
    // The empty path leads to the error box and a second question; the target typed in then leads
    // to the third box, whose No ends the prompting.
    f.services.inputAnswers = {u"", fromUtf8(f.target)};
    f.fetchBody(body);
    ASSERT_EQ(f.services.boxes.size(), 3u);
    EXPECT_EQ(f.services.boxes[0].text, "Would you like to overwrite the file at: " + f.target + " ?");
    EXPECT_EQ(f.services.boxes[0].style, 68);
    EXPECT_EQ(f.services.boxes[1].text, "You didn't specify a file!");
    EXPECT_EQ(f.services.boxes[1].style, 48);
    EXPECT_EQ(f.services.boxes[2].text, "You typed in the same file! Would you like type in a different file?");
    EXPECT_EQ(f.services.boxes[2].style, 20);
    EXPECT_EQ(f.services.inputs[0].text, "Please type in a new file path and name.\r\nExample: C:\\File2.txt");
    EXPECT_EQ(f.services.inputs[0].title, "New File...");
}

TEST(DownloadLoop, AHiddenFileIsNotSeenButCutBeforeWriting)
{
    DownloadFixture f;
    f.target = f.dir.file(".hidden");
    // Longer than the new body, so old bytes left behind the new ones would show.
    writeFile(f.target, "a much longer hidden file than the body");
    f.let(ids::disp::kPromptOverwrite, com::kTrue); // no box: the file does not count as existing
    f.fetchBody("short");
    EXPECT_EQ(readFile(f.target), "short");
    EXPECT_TRUE(f.services.boxes.empty());
}

TEST(DownloadLoop, AnUnwritablePathTakesTheErrorPath)
{
    for (const std::string& path : {std::string("/nonexistent-dir/x.bin"), std::string("")}) {
        SCOPED_TRACE(path);
        DownloadFixture f;
        f.target = path;
        f.fetchBody("abc");
        // No opening status is sent for a path that cannot be opened, which leaves the error
        // events alone.
        EXPECT_EQ(f.log.events, f.errorEvents());
    }
}

TEST(DownloadLoop, EveryEventCarriesItsOwnValueWhateverHandlersWroteOrRaised)
{
    // Inside the first per-chunk status the first sink cancels, which raises
    // a status of its own in the middle of the outer one: the second sink
    // must still get the outer status afterwards.
    DownloadFixture f;
    EventLog second;
    f.control->advise(&second);
    bool cancelled = false;
    f.log.handler = [&](com::DispId id, std::span<com::Variant> args) {
        if (id == ids::event::kStatusChange && args[0].toText() == u"Recieving File, Inputting DATA to File." &&
            !cancelled) {
            // Set ahead of cancel, which raises a status that runs this handler again before
            // returning.
            cancelled = true;
            f.control->cancel();
        }
    };
    f.fetchBody(std::string(2500, 'e'));
    f.control->unadvise(&second);
    const auto statuses = second.only({"StatusChange"});
    // The second sink gets Cancelling.. first, since the nested event is delivered in full while
    // the outer one is still at the first sink. The outer text follows unchanged.
    EXPECT_THAT(std::vector<std::string>(statuses.end() - 4, statuses.end()),
                ElementsAre("StatusChange:Opening " + f.target + " For DATA Input.", "StatusChange:Cancelling..",
                            kReceiving, "StatusChange:Cancelled."));

    // What a handler writes into an argument goes no further than that event.
    DownloadFixture g;
    g.log.handler = [&](com::DispId id, std::span<com::Variant> args) {
        if (id == ids::event::kStatusChange || id == ids::event::kTimeLeft)
            args[0] = com::Variant(u"overwritten by a handler");
        if (id == ids::event::kRate)
            args[0] = std::int32_t{7};
    };
    g.fetchBody(std::string(2500, 'e'));
    // One opening, four receiving for the reads of 1024, 1024, 452 and 0, and the successful end.
    EXPECT_EQ(g.log.only({"StatusChange"}).size(), 6u);
    for (const auto& e : g.log.events)
        EXPECT_TRUE(e.find("overwritten") == std::string::npos && e != "Rate:7") << e;
    EXPECT_EQ(g.log.events.back(), "StatusChange:Download Successful!");
}

TEST(DownloadLoop, ADeviceAsTargetIsWrittenWithoutCuttingIt)
{
    // As with `curl -o /dev/null`: a device has no length to cut.
    DownloadFixture f;
    f.target = "/dev/null";
    f.fetchBody(std::string(2500, 'd'));
    EXPECT_EQ(f.log.only({"DLComplete", "DLECode"}), (std::vector<std::string>{"DLComplete"}));
    EXPECT_EQ(f.log.events.back(), "StatusChange:Download Successful!");
}
