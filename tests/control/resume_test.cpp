// DLResume against the loopback server: the early exits, the request it
// sends, and what it does with each kind of reply.
#include "support/Harness.h"
#include "support/NoUserAttributes.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include "platform/services/Attributes.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace dl;
using namespace dl::test;
using namespace std::chrono_literals;

namespace {

// The last event of a transfer that went through. Tests compare it with events.back(), so an event
// logged after it would fail them too.
const std::string kSuccess = "StatusChange:Download Successful!";

// The loops build a new one of these per case, so the request count and the event log start from
// nothing and one case cannot colour the next.
struct ResumeFixture : ControlFixture {
    TestServer server;
    TempDir dir;
    // Has to stay below dir: members are initialised in the order of declaration, and this one
    // asks dir for its path.
    std::string target = dir.file("part.bin");
    std::string source = generatedBytes(11, 0, 4000);

    ResumeFixture()
    {
        Resource r;
        r.body = source;
        r.etag = "\"v1\"";
        server.resource("/file", r);
        setUrl(server.url("/file"));
        setSaveLocation(target);
    }
    // The header request first, as a host does; then the resume.
    void resume()
    {
        // This is request 1 at the server. A resume that gives up early therefore leaves the count
        // at 1, and the range request of one that goes on is requests()[1].
        control->getFileInformation();
        // Drops the events of the header request, so that whole-log comparisons see the resume
        // alone.
        log.clear();
        control->dlResume();
    }
    std::vector<std::string> errorEvents() const
    {
        // The three events that close a failed transfer, in their order. Where progress may have
        // been reported before the failure, tests compare them with the last three events of the
        // log.
        return {"DLError:Error Downloading File from : " + server.url("/file"),
                "StatusChange:Download Aborted Due To Error In Download!", "DLECode:1"};
    }
    std::string opening() const { return "StatusChange:Opening " + target + " For DATA Input."; }
    // The range request the resume sent (the last one the server received).
    RecordedRequest lastRequest() const { return server.requests().back(); }
};

// Picks out the two headers that make up a resume, in the order they arrived. Comparing the result
// with a lone Range line thus also proves that no If-Range was sent.
std::string requestLines(const RecordedRequest& r)
{
    std::string out;
    for (const auto& [k, v] : r.headers)
        if (k == "Range" || k == "If-Range")
            out += k + ": " + v + "\r\n";
    return out;
}

} // namespace

// Cases in which dlResume has to give up by itself. Where the request count is checked it must be
// 1, which is the header request made beforehand.
TEST(Resume, EarlyExitsSendNothing)
{
    // Nothing to resume; the cause names what is there instead of a file.
    enum class At { Nothing, Folder, Fifo };
    const struct {
        const char* name;
        At at;
        const char* cause; // after "No file to resume: ", before the path
    } missing[] = {
        {"no file", At::Nothing, ""},
        {"a folder", At::Folder, "Not a regular file (a folder): "},
        {"a FIFO", At::Fifo, "Not a regular file (a FIFO): "},
    };
    for (const auto& m : missing) {
        SCOPED_TRACE(m.name);
        ResumeFixture f;
        if (m.at == At::Folder)
            std::filesystem::create_directory(f.target);
        // Nobody opens the other end of this FIFO, so a plain blocking open for reading would hang
        // the test instead of failing it.
        if (m.at == At::Fifo) {
            ASSERT_EQ(::mkfifo(f.target.c_str(), 0600), 0);
        }
        f.resume();
        EXPECT_EQ(f.log.events, (std::vector<std::string>{"DLError:Resume File Not Found!", "DLECode:6",
                                                          "StatusChange:Resume File Not Found, Aborting Download!"}));
        EXPECT_EQ(f.server.requestCount(), 1u);
        // The refusal must leave the path as it was: a missing file is not created, and the folder
        // or the FIFO is still there.
        EXPECT_EQ(std::filesystem::exists(f.target), m.at != At::Nothing);
        // The cause is put together from three pieces. For the folder it reads "No file to resume:
        // Not a regular file (a folder): " followed by the target.
        EXPECT_EQ(narrow(f.get(ids::disp::kErrorCause).toText()),
                  std::string("No file to resume: ") + m.cause + f.target);
        EXPECT_EQ(f.get(ids::disp::kErrorKind), com::Variant(ids::error_kind::kFile));
    }
    {
        SCOPED_TRACE("server without resume");
        ResumeFixture f;
        // Takes the place of the resource before the header request is made, so the control learns
        // of HTTP/1.0 from that reply and can refuse without asking for a range.
        f.server.reply("/file", {.status = "HTTP/1.0 200 OK", .body = f.source});
        writeFile(f.target, "part");
        f.resume();
        EXPECT_EQ(f.log.events, (std::vector<std::string>{"DLError:Resume Not Supported!", "DLECode:7",
                                                          "StatusChange:Resume NotSupported, Aborting Download!"}));
        EXPECT_EQ(f.server.requestCount(), 1u);
        EXPECT_EQ(readFile(f.target), "part");
        EXPECT_EQ(narrow(f.get(ids::disp::kErrorCause).toText()),
                  "The server did not speak HTTP/1.1, so it cannot resume");
        EXPECT_EQ(f.get(ids::disp::kErrorKind), com::Variant(ids::error_kind::kReply));
    }
    {
        SCOPED_TRACE("cancel pending");
        ResumeFixture f;
        writeFile(f.target, "part");
        f.control->getFileInformation();
        // The cancel comes before dlResume and not during it. The resume must notice it and return
        // without reporting anything.
        f.control->cancel();
        f.log.clear();
        f.control->dlResume();
        EXPECT_TRUE(f.log.events.empty());
        // The flag is a COM boolean, where true is -1. The silent return leaves the cancel
        // pending; compare the abandon test below, where a transfer that was under way ends with
        // the flag at 0.
        EXPECT_EQ(f.flag(ids::disp::kCCancel), -1);
    }
    if (::geteuid() == 0) { // only root can make a link that another user owns
        SCOPED_TRACE("a link of another user at the part");
        ResumeFixture f;
        const std::string victim = f.dir.file("victim.txt");
        // Nine bytes, so a resume that followed the link would ask for "bytes=9-" and so tell the
        // server how long the file is.
        writeFile(victim, "9 bytes!!");
        std::filesystem::create_symlink(victim, f.target);
        // lchown changes the owner of the link itself. Plain chown would follow it and give the
        // victim away instead, leaving the link with root.
        ASSERT_EQ(::lchown(f.target.c_str(), 65534, 65534), 0);
        f.resume();
        EXPECT_EQ(f.log.events, f.errorEvents());
        // Still the header request alone: the link has to be refused before a range is worked out
        // from the length behind it.
        EXPECT_EQ(f.server.requestCount(), 1u) << "the length of the file it names went to the server";
        EXPECT_EQ(readFile(victim), "9 bytes!!");
        EXPECT_EQ(narrow(f.get(ids::disp::kErrorCause).toText()),
                  "A link of another user (uid 65534) is not followed: " + f.target);
        EXPECT_EQ(f.get(ids::disp::kErrorKind), com::Variant(ids::error_kind::kFile));
    }
}

// Checks the range asked for, the progress counts and the finished file against a server that
// honours ranges, for an empty part, a part of 1500 bytes and a complete file.
TEST(Resume, ExistingLengthsAgainstARealRangeServer)
{
    struct Case {
        std::size_t existing;
        // Counts include the bytes already on disk and grow by 1024 a turn: 1500 + 1024 = 2524.
        // Percent is rounded to the nearest whole number: 2524 of 4000 is 63.1 and gives 63, 3548
        // is 88.7 and gives 89. The last turn brings just 452 bytes, and the final pair is
        // reported twice.
        std::vector<std::string> progress; // RecievedBytes and Percent
        // clang-format off
    } cases[] = {
        {0, {"RecievedBytes:1024", "Percent:26", "RecievedBytes:2048", "Percent:51", "RecievedBytes:3072", "Percent:77",
             "RecievedBytes:4000", "Percent:100", "RecievedBytes:4000", "Percent:100"}},
        {1500, {"RecievedBytes:2524", "Percent:63", "RecievedBytes:3548", "Percent:89", "RecievedBytes:4000",
                "Percent:100", "RecievedBytes:4000", "Percent:100"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.existing);
        ResumeFixture f;
        // With a length of 0 this makes an empty file, which is still a file to resume: the
        // request is "bytes=0-", not the "Resume File Not Found" of a missing one.
        writeFile(f.target, f.source.substr(0, c.existing));
        f.resume();
        // No validator was stored with this part, so the range goes out without an If-Range.
        EXPECT_EQ(requestLines(f.lastRequest()), "Range: bytes=" + std::to_string(c.existing) + "-\r\n");
        // Looks at the raw head as well, because requestLines rebuilds its lines from the parsed
        // headers and would hide odd spacing on the wire.
        EXPECT_NE(f.lastRequest().head.find("\r\nRange: bytes=" + std::to_string(c.existing) + "-\r\n"),
                  std::string::npos);
        EXPECT_EQ(f.log.only({"RecievedBytes", "Percent"}), c.progress);
        EXPECT_EQ(f.log.events.front(), f.opening());
        EXPECT_EQ(f.log.events.back(), kSuccess);
        EXPECT_TRUE(readFile(f.target) == f.source);
        EXPECT_EQ(f.flag(ids::disp::kInDL), 0);
    }
    {
        SCOPED_TRACE("already complete: 416 for the whole length");
        ResumeFixture f;
        writeFile(f.target, f.source);
        f.resume();
        // The last byte is number 3999, so a range from 4000 cannot be satisfied. The 416 names a
        // total of 4000, equal to the length on disk, which shows that nothing is left to fetch.
        EXPECT_EQ(requestLines(f.lastRequest()), "Range: bytes=4000-\r\n");
        // The whole log: no opening of the file and no progress, since no data is transferred.
        EXPECT_EQ(f.log.events, (std::vector<std::string>{"DLComplete", kSuccess}));
        EXPECT_TRUE(readFile(f.target) == f.source);
    }
}

// Every case resumes the same part of 1500 bytes and varies the reply. What may be written depends
// on whether the status and Content-Range fit the range asked for; a reply that does not fit must
// leave the part alone.
TEST(Resume, RepliesOtherThanThePartAskedFor)
{
    const std::string whole = generatedBytes(11, 0, 4000);
    struct Case {
        const char* name;
        Reply reply;
        bool completes;
        std::string result; // the file afterwards; "" means as it was
        // Tells a restart from a continuation. A 200 starts again at zero, so its first count is
        // 1024; a 206 goes on from the part, so its first count is 1500 + 1024 = 2524.
        std::int32_t firstCount = 1024; // RecievedBytes of the first turn, when it completes
        // clang-format off
    } cases[] = {
        {"200: the whole entity from the first byte", {.body = whole}, true, whole},
        {"206 to an unknown total", {.status = "HTTP/1.1 206 Partial Content",
                                     .headers = {{"Content-Range", "bytes 1500-3999/*"}}, .body = whole.substr(1500)},
         true, whole, 2524},
        {"206 ending before the end", {.status = "HTTP/1.1 206 Partial Content",
                                       .headers = {{"Content-Range", "bytes 1500-1599/4000"}},
                                       .body = whole.substr(1500, 100)}, false, ""},
        {"200 with Content-Length and chunked", {.headers = {{"Content-Length", "4000"}}, .body = whole.substr(0, 100),
                                                 .chunked = true}, false, ""},
        {"416 with another total", {.status = "HTTP/1.1 416 Range Not Satisfiable",
                                    .headers = {{"Content-Range", "bytes */9999"}}}, false, ""},
        {"206 starting elsewhere", {.status = "HTTP/1.1 206 Partial Content",
                                    .headers = {{"Content-Range", "bytes 0-3999/4000"}}, .body = whole}, false, ""},
        {"206 without a range", {.status = "HTTP/1.1 206 Partial Content", .body = whole.substr(1500)}, false, ""},
        {"500", {.status = "HTTP/1.1 500 Internal Server Error", .body = "oops"}, false, ""},
        {"garbage", {.raw = "nonsense\r\n\r\n"}, false, ""},
        {"206 closed mid-body", {.status = "HTTP/1.1 206 Partial Content",
                                 .headers = {{"Content-Range", "bytes 1500-3999/4000"}}, .body = whole.substr(1500),
                                 .closeAfter = 1000}, false, whole.substr(0, 2500)},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResumeFixture f;
        const std::string part = whole.substr(0, 1500);
        writeFile(f.target, part);
        f.control->getFileInformation(); // the resource answers this one
        // Set after the header request because both requests use the same path. Set earlier, the
        // canned reply would answer the header request too, and the resume might not get as far as
        // its range.
        f.server.reply("/file", c.reply);
        f.log.clear();
        f.control->dlResume();
        // The resume's own request (a 416 that does not match the part is followed by a plain one).
        ASSERT_GE(f.server.requestCount(), 2u);
        // Taken by index, since the last request need not be the range: the 416 naming 9999 does
        // not match a part of 1500 bytes and leads to a further request.
        EXPECT_EQ(requestLines(f.server.requests()[1]), "Range: bytes=1500-\r\n");
        if (c.completes) {
            EXPECT_EQ(f.log.events.back(), kSuccess);
            EXPECT_EQ(f.log.only({"RecievedBytes"}).front(), "RecievedBytes:" + std::to_string(c.firstCount));
        } else {
            // The tail of the log is enough, as the reply closed mid-body can report progress
            // before it fails.
            EXPECT_EQ(std::vector<std::string>(f.log.events.end() - 3, f.log.events.end()), f.errorEvents());
            EXPECT_EQ(f.log.only({"DLComplete"}).size(), 0u);
        }
        // The reply cut after 1000 bytes leaves 1500 + 1000 = 2500: what arrived in order is kept
        // for the next resume. The 206 that stops at byte 1599 adds nothing, not even its 100 good
        // bytes. Comparing inside EXPECT_TRUE prints the size on failure and not the binary
        // contents.
        EXPECT_TRUE(readFile(f.target) == (c.result.empty() ? part : c.result)) << readFile(f.target).size();
    }
}

// Follows a validator through its life: stored by the first download, sent as If-Range by the
// resume, and replaced when the server turns out to have a new version.
TEST(Resume, TheValidatorOfTheFirstPartGuardsAgainstSplicing)
{
    ResumeFixture f;
    // The first part: a download cancelled after its first chunk.
    f.log.handler = [&](com::DispId id, std::span<com::Variant>) {
        // Cancels from inside the event, while downLoad is still running. The Percent event comes
        // after the chunk is on disk, hence the 1024 bytes expected below.
        if (id == ids::event::kPercent)
            f.control->cancel();
    };
    f.control->getFileInformation();
    f.control->downLoad();
    // Removed so that later events cannot cancel again.
    f.log.handler = nullptr;
    ASSERT_EQ(readFile(f.target), f.source.substr(0, 1024));
    const auto validator = files::getAttribute(fromUtf8(f.target), kValidatorAttribute);
    if (!validator)
        GTEST_SKIP() << "this file system keeps no extended attributes";
    EXPECT_EQ(*validator, "\"v1\"");
    // The address the part came from is recorded next to the validator.
    EXPECT_EQ(files::getAttribute(fromUtf8(f.target), kOriginUrlAttribute).value_or(""), f.server.url("/file"));

    // The file changes on the server before the resume, in a new control.
    const std::string changed = generatedBytes(12, 0, 5000);
    Resource r;
    r.body = changed;
    r.etag = "\"v2\"";
    f.server.resource("/file", r);
    // A new control remembers nothing of the first download, so the validator it sends must have
    // come from the file.
    EXPECT_EQ(resumeInNewControl(f.server.url("/file"), f.target).back(), kSuccess);
    // "v1" no longer matches the server's "v2", so If-Range makes the server send the whole new
    // file with a 200 in place of the range. Without it, bytes 1024 onwards of the new file would
    // land behind the old head.
    EXPECT_EQ(requestLines(f.lastRequest()), "Range: bytes=1024-\r\nIf-Range: \"v1\"\r\n");
    EXPECT_TRUE(readFile(f.target) == changed);
    // The validator has to change along with the contents, or the next resume would offer "v1" for
    // bytes of "v2".
    EXPECT_EQ(files::getAttribute(fromUtf8(f.target), kValidatorAttribute).value_or(""), "\"v2\"");

    // Unchanged on the server: the range is appended.
    writeFile(f.target, changed.substr(0, 3000));
    EXPECT_EQ(resumeInNewControl(f.server.url("/file"), f.target).back(), kSuccess);
    // The shortened file still carries "v2" from the resume before. This time it matches, so the
    // server sends the range from 3000.
    EXPECT_EQ(requestLines(f.lastRequest()), "Range: bytes=3000-\r\nIf-Range: \"v2\"\r\n");
    EXPECT_TRUE(readFile(f.target) == changed);
}

// If-Range protects the part only when the server heeds it. The control therefore also has to
// compare the validator in the 206 with the stored one, and start over when they differ.
TEST(Resume, ARangeOfAnotherVersionIsNeverAppended)
{
    // A server that ignores If-Range answers the range of whatever it has now.
    const std::string changed = generatedBytes(13, 0, 5000);
    struct Case {
        const char* name;
        const char* recorded; // the validator on the file
        const char* etag; // the server's now
        const char* lastModified;
        bool sameVersion;
    } cases[] = {
        {"another ETag", "\"v1\"", "\"v2\"", "", false},
        {"a weak ETag for a strong one", "\"v1\"", "W/\"v1\"", "", false},
        {"another date", "Tue, 22 Dec 2026 10:00:00 GMT", "", "Wed, 23 Dec 2026 10:00:00 GMT", false},
        {"the same ETag", "\"v2\"", "\"v2\"", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResumeFixture f;
        // For another version the head comes from the old source, made from a different seed, so
        // an appended tail would show up in the final comparison.
        const std::string part = c.sameVersion ? changed.substr(0, 1500) : f.source.substr(0, 1500);
        writeFile(f.target, part);
        if (!files::setAttribute(fromUtf8(f.target), kValidatorAttribute, c.recorded))
            GTEST_SKIP() << "this file system keeps no extended attributes";
        Resource now;
        now.body = changed;
        now.etag = c.etag;
        now.lastModified = c.lastModified;
        // Works on a copy of the request with If-Range taken out, so serveResource sees a plain
        // range and answers it from the current contents. The resource is captured by value, so
        // the handler does not depend on the loop's variable.
        f.server.handle("/file", [now](const RecordedRequest& req) {
            RecordedRequest ignored = req;
            std::erase_if(ignored.headers, [](const auto& h) { return h.first == "If-Range"; });
            return serveResource(now, ignored);
        });
        f.resume();
        EXPECT_EQ(f.log.events.back(), kSuccess);
        EXPECT_TRUE(readFile(f.target) == changed) << readFile(f.target).size();
        // The header request, the range, and for another version the whole file anew.
        EXPECT_EQ(f.server.requestCount(), c.sameVersion ? 2u : 3u);
        // The last request shows the way taken: with a Range the part was continued, without one
        // the file was fetched whole.
        EXPECT_EQ(f.lastRequest().header("Range").has_value(), c.sameVersion);
    }
}

// A 200 replaces the part, but the old bytes may go only when new ones are there to take their
// place. A file truncated as soon as the reply arrived would be empty after this cancel.
TEST(Resume, ACancelBeforeTheFirstChunkOfANewWholeFileKeepsThePart)
{
    ResumeFixture f;
    const std::string part = f.source.substr(0, 1500);
    writeFile(f.target, part);
    f.control->getFileInformation();
    // The reply comes only once the cancel is made.
    auto latch = std::make_shared<Latch>();
    f.server.reply("/file", {.body = f.source, .holdHeaders = latch});
    f.services.onPump = [&](int) {
        // Cancels once and only then opens the latch, so the headers cannot arrive ahead of the
        // cancel. The flag keeps later pumps from cancelling again while it is pending.
        if (f.flag(ids::disp::kCCancel) == 0)
            f.control->cancel();
        latch->open();
    };
    f.log.clear();
    f.control->dlResume();
    // The end of the log is that of a cancel, with code 4, and not the error events of a failed
    // download.
    EXPECT_THAT(std::vector<std::string>(f.log.events.end() - 2, f.log.events.end()),
                ::testing::ElementsAre("DLECode:4", "StatusChange:Cancelled."));
    EXPECT_EQ(readFile(f.target), part);
}

TEST(Resume, AbandonDuringTheRangeRequestsWaitEndsItAndKeepsThePart)
{
    ResumeFixture f;
    // Far above the 10 seconds allowed below, so a resume that merely ran into its timeout would
    // not pass.
    f.services.settings.headerTimeout = 60s;
    const std::string part = f.source.substr(0, 1500);
    writeFile(f.target, part);
    f.control->getFileInformation();
    // The range request is never answered.
    auto latch = std::make_shared<Latch>();
    f.server.reply("/file", {.body = f.source, .holdHeaders = latch});
    f.services.onPump = [&](int) {
        // Polls with a zero wait, so the pump itself does not block, and abandons once the held
        // reply has been reached. Earlier the abandon could fall before the range request and test
        // something else.
        if (latch->waitReached(0ms) && f.flag(ids::disp::kCCancel) == 0)
            f.control->invoke(ids::disp::kAbandon, com::InvokeKind::Method, {}, nullptr);
    };
    f.log.clear();
    const auto started = std::chrono::steady_clock::now();
    f.control->dlResume();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_THAT(f.log.events,
                ::testing::ElementsAre("StatusChange:Cancelling..", "DLECode:4", "StatusChange:Cancelled."));
    // The cancel was used up by the transfer it ended, so it does not hang over the next one.
    EXPECT_EQ(f.flag(ids::disp::kCCancel), 0);
    EXPECT_EQ(readFile(f.target), part);
    // Releases the held reply before the fixture, and the server within it, is destroyed.
    latch->open();
}

// The stored validator is input from the file system. Copied into the head as it is, this one
// would end the If-Range line at its line break and add a second header of its own.
TEST(Resume, AStoredValidatorThatWouldAddRequestLinesIsNotSent)
{
    ResumeFixture f;
    writeFile(f.target, f.source.substr(0, 1500));
    if (!files::setAttribute(fromUtf8(f.target), kValidatorAttribute, "\"v1\"\r\nX-Injected: 1"))
        GTEST_SKIP() << "this file system keeps no extended attributes";
    f.resume();
    EXPECT_EQ(requestLines(f.lastRequest()), "Range: bytes=1500-\r\n");
    EXPECT_FALSE(f.lastRequest().header("X-Injected"));
    // Dropping the validator does not stop the resume: the range goes out unguarded and the 2500
    // missing bytes are appended.
    EXPECT_TRUE(readFile(f.target) == f.source);
}

// If-Range calls for a strong validator, so a weak ETag is of no use for a later resume and the
// date is stored instead.
TEST(Resume, WeakETagsFallBackToLastModified)
{
    ResumeFixture f;
    Resource r;
    r.body = f.source;
    r.etag = "W/\"weak\"";
    r.lastModified = "Tue, 22 Dec 2026 10:00:00 GMT";
    f.server.resource("/file", r);
    f.control->getFileInformation();
    f.control->downLoad();
    const auto validator = files::getAttribute(fromUtf8(f.target), kValidatorAttribute);
    if (!validator)
        GTEST_SKIP() << "this file system keeps no extended attributes";
    EXPECT_EQ(*validator, "Tue, 22 Dec 2026 10:00:00 GMT");
}

// Counts are held to a signed 32-bit value, at most 2147483647. In the first case the part is
// below that, so the range is requested, but its 1000 bytes bring the count to 2147484000. In the
// second the part alone is one past it, and nothing more is requested.
TEST(Resume, TheLongLimitCoversTheExistingLengthToo)
{
    struct Case {
        const char* name;
        std::int64_t existing;
        std::size_t requests; // the resume's own request is sent only below the limit
    } cases[] = {
        {"count passes the limit", 2147483000, 2},
        {"existing length past the limit", 2147483648LL, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResumeFixture f;
        Resource big;
        // The server makes up a body of this size, so no string of 2 GB has to be built here.
        big.generatedSize = 2147484000ULL;
        f.server.resource("/file", big);
        // A sparse file: the length without the disk space.
        std::filesystem::resize_file((writeFile(f.target, ""), f.target), static_cast<std::uintmax_t>(c.existing));
        f.resume();
        EXPECT_EQ(std::vector<std::string>(f.log.events.end() - 3, f.log.events.end()), f.errorEvents());
        EXPECT_EQ(f.server.requestCount(), c.requests);
        EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(f.target)),
                  c.existing + (c.requests == 2 ? 1000 : 0)); // the chunk was written before the count overflowed
    }
}

// Where the file system keeps no user attributes, the validator lies beside
// the part, so a file that changed on the server is fetched anew instead of
// having its new tail appended to the old head.
TEST(Resume, TheValidatorKeptBesideThePartWhereTheFileSystemHasNone)
{
    NoUserAttributesDir disk;
    TestServer server;
    const std::string target = disk.file("part.bin");
    // The name is a dot, the part's file name and ".validator", in the same folder.
    const std::string beside = disk.file(".part.bin.validator");
    const std::string source = generatedBytes(14, 0, 4000);
    const std::string lastModified = "Tue, 22 Dec 2026 10:00:00 GMT";
    server.resource("/file", {.body = source, .etag = "\"v1\"", .lastModified = lastModified});
    {
        // The first part: a download that ends after its first chunk.
        ControlFixture g;
        // This control lives in this block alone, so whatever the resume below knows about the
        // first part it has read from disk.
        g.setUrl(server.url("/file"));
        g.setSaveLocation(target);
        g.log.handler = [&](com::DispId id, std::span<com::Variant>) {
            if (id == ids::event::kPercent)
                g.control->cancel();
        };
        g.control->getFileInformation();
        g.control->downLoad();
    }
    ASSERT_EQ(readFile(target), source.substr(0, 1024));
    // Asked without the fallback, so this looks at the attribute itself. Were it there, the rest
    // of the test would prove nothing about the file beside the part.
    ASSERT_FALSE(files::getAttribute(fromUtf8(target), kValidatorAttribute)) << "this file system keeps attributes";
    EXPECT_TRUE(std::filesystem::exists(beside));

    // A new version on the server: new ETag, the same date.
    const std::string changed = generatedBytes(15, 0, 5000);
    // Because the date stays the same, the ETag alone can reveal the change; a validator made from
    // the date would let the new tail be appended.
    server.resource("/file", {.body = changed, .etag = "\"v2\"", .lastModified = lastModified});
    EXPECT_EQ(resumeInNewControl(server.url("/file"), target).back(), kSuccess);
    EXPECT_EQ(server.requests().back().header("If-Range").value_or(""), "\"v1\"");
    EXPECT_TRUE(readFile(target) == changed) << readFile(target).size();
    // A whole file needs no validator for a resume, so the one beside it has to go.
    EXPECT_FALSE(std::filesystem::exists(beside)) << "left beside a whole file";

    {
        SCOPED_TRACE("a validator beside a part that was replaced is not the new one's");
        writeFile(target, changed.substr(0, 1000));
        ASSERT_TRUE(files::setAttribute(fromUtf8(target), kValidatorAttribute, "\"v2\"", files::Fallback::BesideFile));
        writeFile(target + ".new", changed.substr(0, 2000));
        // Renaming puts a different file under the old name, while the validator beside it was
        // written for the file that is gone. It must not vouch for the new one.
        std::filesystem::rename(target + ".new", target);
        EXPECT_EQ(resumeInNewControl(server.url("/file"), target).back(), kSuccess);
        // The range is sent without a guard; the part holds bytes of the current version, so the
        // result is whole all the same.
        EXPECT_FALSE(server.requests().back().header("If-Range"));
        EXPECT_TRUE(readFile(target) == changed);
    }
    {
        SCOPED_TRACE("the part deleted");
        writeFile(target, changed.substr(0, 1000));
        ASSERT_TRUE(files::setAttribute(fromUtf8(target), kValidatorAttribute, "\"v2\"", files::Fallback::BesideFile));
        std::filesystem::remove(target);
        EXPECT_EQ(resumeInNewControl(server.url("/file"), target).back(),
                  "StatusChange:Resume File Not Found, Aborting Download!");
        // The resume that finds no part also clears away the validator left behind by it.
        EXPECT_FALSE(std::filesystem::exists(beside));
        // A file of the user's that only has that name is no validator of ours.
        writeFile(beside, "notes");
        // The returned events do not matter here, just what becomes of the file.
        resumeInNewControl(server.url("/file"), target);
        EXPECT_EQ(readFile(beside), "notes");
    }
}

// The same through dlcli, on a file system that really has no user
// attributes: a part killed midway, the file changed on the server, `dlcli -c`.
TEST(Resume, DlcliOnAFileSystemWithoutUserAttributesFetchesAChangedFileAnew)
{
    NoUserAttributesDir disk;
    // Unlike the test above, this one insists on the mount: dlcli runs in a process of its own,
    // where a substitute made inside this one would have no effect.
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a ramfs here; run the suite as root";
    TempDir home;
    // Both point into the temporary folder, so the registration does not touch that of the user
    // running the tests.
    std::map<std::string, std::string> env{{"DL_REGISTRY_FILE", home.file("registry.ini")}, {"HOME", home.path()}};
    ASSERT_EQ(runProcess({DLREG, DOWNLOADER_LIBRARY}, env).status, 0);
    TestServer server;
    const std::string target = disk.file("part.bin");
    const std::string lastModified = "Tue, 22 Dec 2026 10:00:00 GMT";
    const std::string source = generatedBytes(16, 0, 40000);
    // The first run breaks off after 10000 bytes, as if killed.
    server.handle("/file", [&](const RecordedRequest& req) {
        // Starts from a regular reply, validators included, and cuts the body short: the client is
        // promised 40000 bytes and gets 10000.
        Reply r = serveResource({.body = source, .etag = "\"v1\"", .lastModified = lastModified}, req);
        r.closeAfter = 10000;
        return r;
    });
    EXPECT_EQ(runProcess({DLCLI, "--quiet", server.url("/file"), target}, env).status, 4); // the network's
    ASSERT_EQ(readFile(target), source.substr(0, 10000));
    EXPECT_TRUE(std::filesystem::exists(disk.file(".part.bin.validator")));

    // Same length and same date as before, other bytes: neither size nor date gives the change
    // away, so the stored ETag has to.
    const std::string changed = generatedBytes(17, 0, 40000);
    server.resource("/file", {.body = changed, .etag = "\"v2\"", .lastModified = lastModified});
    const RunResult r = runProcess({DLCLI, "--quiet", "-c", server.url("/file"), target}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(target) == changed) << "the old head with the new tail";
    EXPECT_FALSE(std::filesystem::exists(disk.file(".part.bin.validator")));
}
