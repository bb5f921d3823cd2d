// GetFileInformation against the loopback server: the reply sorted by its
// status, the flags and FileSize it leaves, cancel during the wait, the
// connection test and TLS.
#include "support/Eventually.h"
#include "platform/transfer/CurlTransfer.h" // the harness makes its controls' transfers on libcurl
#include "support/ForwardingTransfer.h"
#include "support/Harness.h"
#include "tools/loopback/TestServer.h"

#include "platform/services/SystemServices.h"

#include <gmock/gmock.h>

#include <poll.h>

#include <map>
#include <string>

using namespace dl;
using namespace dl::test;
using namespace std::chrono_literals;

namespace {

// The two texts that open a request once the connection test lets it through. The second is raised
// after the wait for the reply has ended, even when the wait ended in a failure: a refused
// connection still gives both, and a cancel made during the wait puts its own text between them.
const std::vector<std::string> kStart = {"StatusChange:Initiating Connection.",
                                         "StatusChange:Connection Accepted, Retrieving File Information."};
// The one ending shared by a reply refused for its headers and a request that got no usable reply.
// The tests compare whole event lists, so the order of these three counts as much as their texts.
const std::vector<std::string> kHeaderError = {"DLError:Error Reading File Headers.",
                                               "StatusChange:Error Reading File Headers!", "DLECode:3"};

// The real transfer, whose wait for the reply ends only once the body has
// broken off too: what a host sees when the connection closes right after the
// headers and the control comes to judge them later.
class BrokenBeforeTheHeadersAreJudged final : public ForwardingTransfer {
public:
    using ForwardingTransfer::ForwardingTransfer;
    // Both ways of waiting are overridden, so the delay applies whichever one the control uses.
    // The real wait runs first and its result is handed on unchanged.
    ReplyState waitForReply(int maxWaitMs) override
    {
        return untilBrokenOff(ForwardingTransfer::waitForReply(maxWaitMs));
    }
    ReplyState pumpUntilReply() override { return untilBrokenOff(ForwardingTransfer::pumpUntilReply()); }

private:
    ReplyState untilBrokenOff(ReplyState reply)
    {
        // A reply still awaited, or one that failed, goes back at once: there is no body whose end
        // could be waited for. Holding back an awaited one would also stall a caller that waits in
        // slices.
        if (!reply.awaited && !reply.failure) {
            EXPECT_TRUE(eventually([&] { return bodyBrokeOff(); })) << "the body did not break off";
        }
        return reply;
    }
    // Asks the real transfer whether its body is complete and sorts the three answers: no
    // exception means it ended whole, the "not ended" error means it is still on its way, and
    // another TransferError means it broke off.
    bool bodyBrokeOff()
    {
        try {
            real().checkBodyComplete();
            return false;
        } catch (const TransferError& e) {
            // The same exception type serves for an unfinished and a broken body, so the text
            // decides. It must match the transfer's wording exactly: if that changed, a body still
            // arriving would count as broken off and the wait would end too early.
            return std::string_view(e.what()) != "The body has not ended";
        }
    }
};

// Services whose pump sleeps as a host's event loop does: on the transfer's
// descriptor, with no limit but a long one, and every turn counted. A turn
// that ends at that limit was never woken.
struct SleepingServices final : ScriptedServices, ReadableWait {
    // Counts the turns of both pumps below, so a wait that wakes at short intervals shows up here
    // whichever pump it uses.
    int turns = 0;
    int overslept = 0;
    // Runs on the host's thread at the start of a turn in pumpUntilReadable, before the sleep
    // begins.
    std::function<void()> onTurn;

    void pumpMessages(int maxWaitMs) override
    {
        ++turns;
        ScriptedServices::pumpMessages(maxWaitMs);
    }
    // A negative maxWaitMs means the caller sets no limit and relies on the descriptor to wake it.
    void pumpUntilReadable(int fd, int maxWaitMs) override
    {
        ++turns;
        // The handler comes before the poll on purpose: what it does to the transfer must leave
        // the descriptor readable, or the poll below sleeps on.
        if (onTurn)
            onTurn();
        pollfd p{fd, POLLIN, 0};
        // poll returns 0 when its time ran out with nothing to read. The 10000 ms in place of "no
        // limit" lets a wait that nobody wakes end as a failed expectation instead of hanging the
        // test run.
        if (::poll(&p, 1, maxWaitMs < 0 ? 10000 : maxWaitMs) == 0 && maxWaitMs < 0)
            ++overslept;
    }
};

// A control on `services`, advised to `log`.
com::Ptr<DownLoad> controlOn(ScriptedServices& services, EventLog& log, const std::string& url)
{
    // The first argument yields an empty pointer, so no platform services come from it; the
    // scripted ones reach the control as its client site on the next line.
    auto control = DownLoad::create([] { return std::unique_ptr<PlatformServices>(); }, services.transfers());
    control->setClientSite(&services);
    // The log and the services belong to the caller. The tests that use this helper unadvise the
    // log and release the control before either goes out of scope.
    control->advise(&log);
    control->initNew();
    com::Variant address{fromUtf8(url)};
    // Sets Url the way an Automation host does, as a property Let with a span of one argument.
    EXPECT_EQ(control->invoke(ids::disp::kUrl, com::InvokeKind::Let, {&address, 1}, nullptr), com::hr::kOk);
    return control;
}

// Takes the first list by value, so appending to it leaves shared constants such as kStart as they
// were.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One row: the reply to serve and what the control must hold afterwards. The two flags are
// Automation booleans, so -1 is true and 0 is false.
struct ReplyCase {
    const char* name;
    Reply reply;
    std::vector<std::string> events; // after the two opening status texts
    // A signed 32-bit Long, which is why a Content-Length of 3000000000 is among the refused ones.
    std::int32_t fileSize;
    std::int16_t fileExists;
    std::int16_t resumeSupported;
};

} // namespace

// The rows show at which step a reply drops out. A 500 or a partial 206 is refused before any
// field is set, so all stay 0. A 200 with an unusable length, such as "12abc", has already set
// FileExists and ResumeSupported to -1 when the length is judged, and just FileSize stays 0. A 401
// or 403 still says that the file exists; a 404 does not.
TEST(HeaderRequest, RepliesSortedByStatus)
{
    const std::vector<std::string> complete = {"StatusChange:Retrieving File Information Complete!"};
    // clang-format off
    const ReplyCase cases[] = {
        {"1.1 200", {.body = std::string(5000, 'a')}, complete, 5000, -1, -1},
        {"1.0 200", {.status = "HTTP/1.0 200 OK", .body = std::string(5000, 'a')}, complete, 5000, -1, 0},
        {"401",
         {.status = "HTTP/1.1 401 Unauthorized", .body = "no"},
         {"StatusChange:Unauthorized Access, Download Terminated!", "DLECode:401", "DLError:Unauthorized Access!"},
         0, -1, 0},
        {"403",
         {.status = "HTTP/1.1 403 Forbidden", .body = "no"},
         {"StatusChange:Access Denied, Download Terminated!", "DLECode:403", "DLError:Access Denied!"},
         0, -1, 0},
        {"404",
         {.status = "HTTP/1.1 404 Not Found", .body = "none here"},
         {"DLError:File Not Found!", "StatusChange:File Not Found!", "DLECode:2"},
         0, 0, 0},
        // An error page is no file: header failure, and the fields untouched.
        {"500", {.status = "HTTP/1.1 500 Internal Server Error", .body = "oops"}, kHeaderError, 0, 0, 0},
        {"302 without Location", {.status = "HTTP/1.1 302 Found", .body = "moved"}, kHeaderError, 0, 0, 0},
        // A part is no file either, unless it is the whole entity.
        {"206 part of the entity",
         {.status = "HTTP/1.1 206 Partial Content", .headers = {{"Content-Range", "bytes 0-499/4000"}},
          .body = std::string(500, 'p')},
         kHeaderError, 0, 0, 0},
        {"206 of an unknown total",
         {.status = "HTTP/1.1 206 Partial Content", .headers = {{"Content-Range", "bytes 0-499/*"}},
          .body = std::string(500, 'p')},
         kHeaderError, 0, 0, 0},
        {"206 without Content-Range",
         {.status = "HTTP/1.1 206 Partial Content", .body = std::string(500, 'p')}, kHeaderError, 0, 0, 0},
        {"206 of the whole entity",
         {.status = "HTTP/1.1 206 Partial Content", .headers = {{"Content-Range", "bytes 0-499/500"}},
          .body = std::string(500, 'p')},
         complete, 500, -1, -1},
        // The standard calls a message with both an error; they disagree on the body's end.
        {"Content-Length and chunked",
         {.headers = {{"Content-Length", "4000"}}, .body = std::string(100, 'c'), .chunked = true}, kHeaderError, 0, 0,
         0},
        {"no Content-Length", {.body = "abc", .contentLength = false}, kHeaderError, 0, -1, -1},
        {"Content-Length not a number",
         {.headers = {{"Content-Length", "12abc"}}, .body = "", .contentLength = false},
         kHeaderError, 0, -1, -1},
        {"Content-Length blank padded",
         {.headers = {{"Content-Length", "   7   "}}, .body = "1234567"},
         complete, 7, -1, -1},
        {"Content-Length beyond a Long",
         {.headers = {{"Content-Length", "3000000000"}}, .generatedSize = 10, .contentLength = false},
         kHeaderError, 0, -1, -1},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Server and control are new for every row: a control keeps results that a later call does
        // not set, and the request count below starts with the server.
        TestServer server;
        server.reply("/f", c.reply);
        ControlFixture f;
        f.setUrl(server.url("/f"));
        f.control->getFileInformation();
        EXPECT_EQ(f.log.events, plus(kStart, c.events));
        EXPECT_EQ(f.fileSize(), c.fileSize);
        EXPECT_EQ(f.flag(ids::disp::kFileExists), c.fileExists);
        EXPECT_EQ(f.flag(ids::disp::kResumeSupported), c.resumeSupported);
        // One request per row, so a refused reply is not asked for again and a 302 without
        // Location leads nowhere.
        EXPECT_EQ(server.requestCount(), 1u);
    }
}

// Three calls on one control. FileSize goes from 5 to 3 and then stays, because 99999999999 does
// not fit a Long; ResumeSupported is set by the first reply and outlives the HTTP/1.0 one.
TEST(HeaderRequest, EarlierResultsSurviveWhatANewCallDoesNotSet)
{
    TestServer server;
    server.reply("/11", {.body = "12345"});
    server.reply("/10", {.status = "HTTP/1.0 200 OK", .body = "123"});
    // With contentLength off, the server adds no length of its own, so the one written here is the
    // one the control reads.
    server.reply("/huge", {.headers = {{"Content-Length", "99999999999"}}, .generatedSize = 1, .contentLength = false});
    ControlFixture f;
    f.setUrl(server.url("/11"));
    f.control->getFileInformation();
    f.setUrl(server.url("/10"));
    f.control->getFileInformation();
    EXPECT_EQ(f.flag(ids::disp::kResumeSupported), -1); // 1.0 never clears it
    // 3 and not 5: the second call did store its size, so the value kept after the third call is
    // the latest good one.
    EXPECT_EQ(f.fileSize(), 3);
    f.setUrl(server.url("/huge"));
    f.control->getFileInformation();
    EXPECT_EQ(f.fileSize(), 3); // the failed conversion keeps the earlier size
}

// A reply whose headers came is refused for what they say, with the server's
// kind, whatever the connection did after them.
TEST(HeaderRequest, AReplyRefusedForItsHeadersSaysWhyWhenItsBodyBrokeOffFirst)
{
    TestServer server;
    server.reply("/huge", {.headers = {{"Content-Length", "3000000000"}}, .generatedSize = 10, .contentLength = false});
    ScriptedServices services;
    EventLog log;
    // Built by hand instead of through controlOn, because the transfer factory has to wrap the
    // real libcurl transfer in the class that delays the judgement.
    auto control = DownLoad::create([] { return std::unique_ptr<PlatformServices>(); },
                                    [&](MessagePump& pump) {
                                        return std::make_unique<BrokenBeforeTheHeadersAreJudged>(
                                            makeCurlTransfer(pump, services.settings));
                                    });
    control->setClientSite(&services);
    control->advise(&log);
    control->initNew();
    com::Variant url[] = {com::Variant(fromUtf8(server.url("/huge")))};
    ASSERT_EQ(control->invoke(ids::disp::kUrl, com::InvokeKind::Let, url, nullptr), com::hr::kOk);
    control->getFileInformation();
    com::Variant cause, kind;
    control->invoke(ids::disp::kErrorCause, com::InvokeKind::Get, {}, &cause);
    control->invoke(ids::disp::kErrorKind, com::InvokeKind::Get, {}, &kind);
    EXPECT_EQ(log.events, plus(kStart, kHeaderError));
    // The cause must name the announced size, not the broken body. 2147483647 is the largest
    // signed 32-bit value, and 3000000000 is above it.
    EXPECT_EQ(narrow(cause.toText()), "The file is 3000000000 bytes, more than the 2147483647 this control can count");
    // The kind is that of a reply refused for what it said, although the connection had failed as
    // well by the time the control looked.
    EXPECT_EQ(kind.toLong(), ids::error_kind::kReply);
    // The log is a local, so the control has to let go of it before the test ends.
    control->unadvise(&log);
    control = {}; // the transfer goes before the services it pumps through
}

TEST(HeaderRequest, FailedRequestsEndInTheHeaderError)
{
    TestServer server;
    server.reply("/garbage", {.raw = "this is not HTTP at all\r\n\r\n"});
    const std::string refused = refusedUrl("/nothing");
    // Four ways to get no usable reply: a refused connection, an answer that is not HTTP, and two
    // URLs of other schemes. A host sees the same events for all of them.
    for (const std::string& url :
         {refused, server.url("/garbage"), std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/x")}) {
        SCOPED_TRACE(url);
        ControlFixture f;
        f.setUrl(url);
        f.control->getFileInformation();
        EXPECT_EQ(f.log.events, plus(kStart, kHeaderError));
        EXPECT_EQ(f.flag(ids::disp::kFileExists), -1); // the empty header text takes the success road first
        EXPECT_EQ(f.fileSize(), 0);
    }
}

// The redirect is followed within one call, and the control judges the last reply alone: FileSize
// is the 4321 bytes of "/to", not the single byte sent with the 302.
TEST(HeaderRequest, RedirectGivesTheFinalReply)
{
    TestServer server;
    server.reply("/from", {.status = "HTTP/1.1 302 Found", .headers = {{"Location", "/to"}}, .body = "x"});
    server.reply("/to", {.body = std::string(4321, 'z')});
    ControlFixture f;
    f.setUrl(server.url("/from"));
    f.control->getFileInformation();
    EXPECT_EQ(f.log.events.back(), "StatusChange:Retrieving File Information Complete!");
    EXPECT_EQ(f.fileSize(), 4321);
    // One request for "/from" and one for "/to".
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST(HeaderRequest, CancelDuringTheWaitIsSeenAfterIt)
{
    TestServer server;
    // The reply comes only once the cancel is made.
    auto latch = std::make_shared<Latch>();
    server.reply("/slow", {.body = "abc", .holdHeaders = latch});
    ControlFixture f;
    f.setUrl(server.url("/slow"));
    f.services.onPump = [&](int n) {
        // Acts on the first turn of the wait. The cancel comes before the latch opens, so the
        // reply cannot arrive ahead of it; without opening the latch the headers would stay held
        // back.
        if (n == 0) {
            f.control->cancel();
            latch->open();
        }
    };
    f.control->getFileInformation();
    // "Cancelling.." is raised inside cancel() itself, in the middle of the wait. The call then
    // goes on to its second opening text before it notices the cancel and ends with code 4.
    EXPECT_THAT(f.log.events, ::testing::ElementsAre("StatusChange:Initiating Connection.", "StatusChange:Cancelling..",
                                                     "StatusChange:Connection Accepted, Retrieving File Information.",
                                                     "DLECode:4", "StatusChange:cancelled."));
    // The call clears the flag as it ends. The two checks after this one show that the reply,
    // though it was a good 200, was not taken over into the fields.
    EXPECT_EQ(f.flag(ids::disp::kCCancel), 0);
    EXPECT_EQ(f.flag(ids::disp::kFileExists), 0);
    EXPECT_EQ(f.fileSize(), 0);
}

TEST(HeaderRequest, AbandonEndsTheWaitAtOnceAsACancelWould)
{
    // The server never answers: only a dropped request ends the wait before
    // its timeout.
    const std::vector<std::string> cancelled = {"StatusChange:Initiating Connection.", "StatusChange:Cancelling..",
                                                "StatusChange:Connection Accepted, Retrieving File Information.",
                                                "DLECode:4", "StatusChange:cancelled."};
    struct Case {
        const char* name;
        // The two moments differ in what there is to drop: the first status comes before the wait
        // for the reply, while the pump case waits until the server holds the request.
        bool fromStatus; // from the handler of "Initiating Connection.", else from a pump of the wait
    };
    for (const Case c : {Case{"from a pump", false}, Case{"from the first status", true}}) {
        SCOPED_TRACE(c.name);
        TestServer server;
        auto latch = std::make_shared<Latch>();
        server.reply("/silent", {.body = "abc", .holdHeaders = latch});
        ControlFixture f;
        // Set far above the 10 s allowed below, so a wait that ran on to its timeout cannot pass
        // for one that was ended.
        f.services.settings.headerTimeout = 60s;
        f.setUrl(server.url("/silent"));
        const auto abandon = [&] {
            EXPECT_EQ(f.control->invoke(ids::disp::kAbandon, com::InvokeKind::Method, {}, nullptr), com::hr::kOk);
        };
        if (c.fromStatus)
            f.log.handler = [&](com::DispId id, std::span<com::Variant> args) {
                // The handler sees every event of the call, so it picks out the one text;
                // otherwise the abandon would be repeated on the later statuses.
                if (id == ids::event::kStatusChange && args[0].toText() == u"Initiating Connection.")
                    abandon();
            };
        else
            f.services.onPump = [&](int) {
                // waitReached(0ms) asks without blocking whether the server has got as far as the
                // latch. The CCancel test keeps the abandon to a single call, since pumping may go
                // on after it.
                if (latch->waitReached(0ms) && f.flag(ids::disp::kCCancel) == 0)
                    abandon();
            };
        const auto started = std::chrono::steady_clock::now();
        f.control->getFileInformation();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_EQ(f.log.events, cancelled);
        EXPECT_EQ(f.flag(ids::disp::kCCancel), 0);
        EXPECT_EQ(f.flag(ids::disp::kFileExists), 0);
        // The kind tells an abandoned wait from one that timed out, which the events of a failed
        // request would not.
        EXPECT_EQ(f.get(ids::disp::kErrorKind).toLong(), ids::error_kind::kCancelled);
        // Releases the server's held reply before the server is destroyed at the end of this
        // round.
        latch->open();
    }
}

// The wait for headers sleeps in the host's pump until the reply or its
// failure comes: a silent server costs a turn or two, not one every few
// milliseconds (a wait that looked every 10 ms took about 100 in the second).
TEST(HeaderRequest, TheWaitForASilentServerSleepsUntilItsTimeout)
{
    TestServer server;
    server.reply("/silent", {.stallBeforeHeaders = true});
    SleepingServices services;
    // Short enough for a quick test, yet long enough that a wait looking every 10 ms would take
    // far more turns than the three allowed below.
    services.settings.headerTimeout = 1s;
    EventLog log;
    auto control = controlOn(services, log, server.url("/silent"));
    control->getFileInformation();
    EXPECT_EQ(log.events, plus(kStart, kHeaderError));
    com::Variant cause;
    control->invoke(ids::disp::kErrorCause, com::InvokeKind::Get, {}, &cause);
    // The number in the text follows the headerTimeout set above.
    EXPECT_EQ(narrow(cause.toText()), "The server did not reply within 1 seconds");
    EXPECT_LE(services.turns, 3) << "the wait woke the host's thread only to look";
    // The turn count alone would not be enough: a wait that slept through the timeout also takes
    // few turns. This one shows that the timeout itself made the descriptor readable.
    EXPECT_EQ(services.overslept, 0) << "the failure did not wake the wait";
    control->unadvise(&log);
    control = {};
}

// Abandon from a turn of a pump that then sleeps on the descriptor, as a
// console host's does, wakes that sleep: the wait ends at once.
TEST(HeaderRequest, AbandonWakesAPumpAsleepOnTheTransfer)
{
    TestServer server;
    auto latch = std::make_shared<Latch>();
    server.reply("/silent", {.body = "abc", .holdHeaders = latch});
    SleepingServices services;
    // Longer than the pump's own 10 s limit, so a sleep that the abandon fails to end is counted
    // in overslept before the header timeout could wake it.
    services.settings.headerTimeout = 60s;
    EventLog log;
    auto control = controlOn(services, log, server.url("/silent"));
    // Once the server holds the request, so that nothing but the abandon can end the sleep.
    services.onTurn = [&] {
        // Blocks this turn until the server has the request. An abandon made earlier might be
        // followed by other traffic on the descriptor, which would wake the poll and hide a
        // missing wake-up.
        EXPECT_TRUE(latch->waitReached()) << "the request did not arrive";
        // Called on the thread that is about to sleep, so the wake-up has to last until the poll
        // starts.
        EXPECT_EQ(control->invoke(ids::disp::kAbandon, com::InvokeKind::Method, {}, nullptr), com::hr::kOk);
    };
    control->getFileInformation();
    EXPECT_EQ(log.events, (std::vector<std::string>{"StatusChange:Initiating Connection.", "StatusChange:Cancelling..",
                                                    "StatusChange:Connection Accepted, Retrieving File Information.",
                                                    "DLECode:4", "StatusChange:cancelled."}));
    EXPECT_EQ(services.overslept, 0) << "the abandoned wait slept on";
    latch->open();
    control->unadvise(&log);
    control = {};
}

// With no call running, Abandon raises its text and sets CCancel to -1, just as a cancel does. The
// next getFileInformation starts afresh and completes, so the flag does not end a call made after
// it.
TEST(HeaderRequest, AbandonOutsideAMethodIsACancelTheNextCallForgets)
{
    TestServer server;
    server.reply("/f", {.body = "abcd"});
    ControlFixture f;
    f.setUrl(server.url("/f"));
    EXPECT_EQ(f.control->invoke(ids::disp::kAbandon, com::InvokeKind::Method, {}, nullptr), com::hr::kOk);
    EXPECT_EQ(f.log.events, std::vector<std::string>{"StatusChange:Cancelling.."});
    EXPECT_EQ(f.flag(ids::disp::kCCancel), -1);
    // Drops "Cancelling.." so that the comparison below covers the new call alone.
    f.log.clear();
    f.control->getFileInformation();
    EXPECT_EQ(f.log.events, plus(kStart, {"StatusChange:Retrieving File Information Complete!"}));
}

// The counterpart for cancel(): the request runs to its normal end and leaves CCancel at 0.
TEST(HeaderRequest, ACancelBeforeTheCallIsForgotten)
{
    TestServer server;
    server.reply("/f", {.body = "abcd"});
    ControlFixture f;
    f.setUrl(server.url("/f"));
    f.control->cancel();
    f.log.clear();
    f.control->getFileInformation();
    EXPECT_EQ(f.log.events, plus(kStart, {"StatusChange:Retrieving File Information Complete!"}));
    EXPECT_EQ(f.flag(ids::disp::kCCancel), 0);
}

TEST(HeaderRequest, ConnectionTest)
{
    struct Case {
        const char* name;
        // Held as a raw Flag because the value matters: -1 is true and turns the test on, while a
        // 1 is not taken as true and leaves it off.
        com::Flag onlineCheck;
        // A result and a set of bits. The rows show 1 raising the modem text, 2 the LAN text and 4
        // the proxy text, so 2 | 4 raises two events, and 1 | 8 | 16 raises the modem text alone.
        // The result, not the bits, decides whether the call goes on: {0, 4} reports the proxy and
        // still aborts.
        ConnectionState state;
        std::vector<std::string> events;
        std::int16_t connected;
        // 0 marks the rows that stop before the server is asked; the box count below is derived
        // from it.
        std::size_t requests;
        // clang-format off
    } cases[] = {
        {"LAN and proxy", com::kTrue, {1, 2 | 4},
         plus({"ConnectionState:Connected Via LAN.", "ConnectionState:Connected Through A Proxy."},
              plus(kStart, {"StatusChange:Retrieving File Information Complete!"})),
         -1, 1},
        {"modem, other bits ignored", com::kTrue, {1, 1 | 8 | 16},
         plus({"ConnectionState:Connected Via Modem."},
              plus(kStart, {"StatusChange:Retrieving File Information Complete!"})),
         -1, 1},
        {"offline", com::kTrue, {0, 0},
         {"DLECode:5", "DLError:No Connection Found!", "StatusChange:Download aborted, no connection present!"}, 0, 0},
        {"offline behind a proxy", com::kTrue, {0, 4},
         {"ConnectionState:Connected Through A Proxy.", "DLECode:5", "DLError:No Connection Found!",
          "StatusChange:Download aborted, no connection present!"},
         0, 0},
        {"OnlineCheck 1 runs no test", com::Flag{1}, {0, 0},
         plus(kStart, {"StatusChange:Retrieving File Information Complete!"}), 0, 1},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.reply("/f", {.body = "abcd"});
        ControlFixture f;
        f.setUrl(server.url("/f"));
        f.let(ids::disp::kOnlineCheck, c.onlineCheck);
        f.services.connection = c.state;
        // An offline result opens a message box, so an answer is scripted for those rows and no
        // others. OnlineCheck 1 with result 0 needs none, since the state is not queried there.
        if (c.state.result == 0 && c.onlineCheck.isTrue())
            f.services.boxAnswers = {box::kOk};
        f.control->getFileInformation();
        EXPECT_EQ(f.log.events, c.events);
        EXPECT_EQ(f.flag(ids::disp::kConnected), c.connected);
        EXPECT_EQ(server.requestCount(), c.requests);
        EXPECT_EQ(f.services.connectionQueries, c.onlineCheck.isTrue() ? 1 : 0);
        // The aborted rows show exactly one box; a request that goes out shows none.
        EXPECT_EQ(f.services.boxes.size(), c.requests == 0 ? 1u : 0u);
    }
}

// One server serves both rounds, so the CA file handed to the control is the sole difference
// between the reply that is accepted and the one that fails.
TEST(HeaderRequest, TlsNeedsATrustedCertificate)
{
    TestServer server({.tls = true});
    server.reply("/s", {.body = std::string(100, 's')});
    for (bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "trusted CA" : "system store");
        ControlFixture f;
        if (trusted)
            f.services.settings.caFile = server.caFile();
        f.setUrl(server.url("/s"));
        f.control->getFileInformation();
        // DLECode:3 is the last event of the header error, so a certificate that is not accepted
        // looks to the host like any other failed request.
        EXPECT_EQ(f.log.events.back(), trusted ? "StatusChange:Retrieving File Information Complete!" : "DLECode:3");
        EXPECT_EQ(f.fileSize(), trusted ? 100 : 0);
    }
}

// Works on plain data, without the machine's real interfaces or environment. After the name, the
// four booleans are up, loopback, point-to-point and has an address. An interface counts when it
// is up, has an address and is not loopback: "eth0" gives {1, 2}, "ppp0" gives {1, 1}. A proxy
// adds 4, so "wlan0" with one gives 2 + 4 = 6, but a proxy alone leaves the result at 0.
TEST(ConnectionState, FromInterfacesAndEnvironment)
{
    using I = NetInterface;
    struct Case {
        const char* name;
        std::vector<I> interfaces;
        const char* proxyVariable;
        ConnectionState expected;
    } cases[] = {
        {"loopback only", {{"lo", true, true, false, true}}, nullptr, {0, 0}},
        {"ethernet up", {{"lo", true, true, false, true}, {"eth0", true, false, false, true}}, nullptr, {1, 2}},
        {"ethernet down", {{"eth0", false, false, false, true}}, nullptr, {0, 0}},
        {"up without address", {{"eth0", true, false, false, false}}, nullptr, {0, 0}},
        {"point to point", {{"ppp0", true, false, true, true}}, nullptr, {1, 1}},
        {"proxy alone", {}, "HTTPS_PROXY", {0, 4}},
        {"LAN and proxy", {{"wlan0", true, false, false, true}}, "all_proxy", {1, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stands in for the environment: the row's one variable has a value, and every other name
        // gives null, as getenv does for a variable that is not set.
        const ConnectionState s = connectionStateOf(c.interfaces, [&](const char* n) -> const char* {
            return c.proxyVariable && std::string(n) == c.proxyVariable ? "http://proxy:3128" : nullptr;
        });
        EXPECT_EQ(s.result, c.expected.result);
        EXPECT_EQ(s.flags, c.expected.flags);
    }
}

// A proxy counts only where the transfer (libcurl) would use it.
TEST(ConnectionState, ProxyVariablesFollowTheTransfersRules)
{
    // Rules the rows pin down: an empty value counts as unset, a no_proxy of "*" switches every
    // proxy off, and one naming a single host does not. Where both spellings are set, the
    // lower-case one wins: no_proxy "localhost" beside NO_PROXY "*" still leaves the proxy in use.
    struct Case {
        std::map<std::string, std::string> env;
        bool proxy;
    } cases[] = {
        {{{"http_proxy", "http://p:3128"}}, true},
        {{{"HTTP_PROXY", "http://p:3128"}}, false}, // never read in capitals
        {{{"https_proxy", "http://p:3128"}}, true},
        {{{"HTTPS_PROXY", "http://p:3128"}}, true},
        {{{"all_proxy", "http://p:3128"}}, true},
        {{{"ALL_PROXY", "http://p:3128"}}, true},
        {{{"http_proxy", ""}, {"ALL_PROXY", ""}}, false},
        {{{"all_proxy", "http://p:3128"}, {"no_proxy", "*"}}, false},
        {{{"HTTPS_PROXY", "http://p:3128"}, {"NO_PROXY", "*"}}, false},
        {{{"http_proxy", "http://p:3128"}, {"no_proxy", "localhost"}}, true},
        {{{"http_proxy", "http://p:3128"}, {"no_proxy", "localhost"}, {"NO_PROXY", "*"}}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        // The rows have no names, so the trace shows the variables themselves.
        std::string name;
        for (const auto& [k, v] : c.env)
            name += k + "=" + v + " ";
        SCOPED_TRACE(name);
        // The interface list is empty, so the proxy bit is the only one that can be set and the
        // flags can be compared as a whole.
        const ConnectionState s = connectionStateOf({}, [&](const char* n) -> const char* {
            auto it = c.env.find(n);
            // A variable that is set but empty comes back as an empty string, not as null, so the
            // function has to treat both as no proxy. The pointer stays valid because the map
            // outlives the call.
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(s.flags, c.proxy ? 4u : 0u);
    }
}
