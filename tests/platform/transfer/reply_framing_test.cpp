// Where a body without a length ends, by what the transfer frames and not
// by the header text: an HTTP/2 stream, which a reset with NO_ERROR ends as
// END_STREAM does; header texts that only look framed; and the causes of
// replies the control does not take. Each row runs through the control as
// dlcli drives it (AnySize on, DownLoad after the header request) and
// through dlcli, over an earlier copy of the file that must stay as it was.
#include "support/Harness.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "tools/loopback/Http2Server.h"
#include "tools/loopback/TestCa.h"
#include "tools/loopback/TestServer.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <functional>
#include <map>

using namespace dl;
using namespace dl::test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kEarlier = "earlier copy!"; // 13 bytes, as the user had it
constexpr std::size_t kSize = 1 << 20;
const std::string kBody = generatedBytes(73, 0, kSize);

// What the file holds after a row.
enum class After { Earlier, Whole, APrefix };

struct Ran {
    std::vector<std::string> events;
    std::string cause;
    std::int32_t kind = -1;
};

// The header request and DownLoad, whatever the request said, as a window does.
Ran throughTheControl(const std::string& url, const std::string& target)
{
    ControlFixture f;
    f.services.settings.caFile = testPki().caFile;
    f.let(ids::disp::kAnySize, com::kTrue);
    f.let(ids::disp::kChunk, std::int32_t{65536});
    f.setUrl(url);
    f.setSaveLocation(target);
    f.control->getFileInformation();
    f.control->downLoad();
    return {f.log.events, narrow(f.get(ids::disp::kErrorCause).toText()),
            f.get(ids::disp::kErrorKind).toLong().value_or(-1)};
}

struct Dlcli {
    TempDir home;
    std::map<std::string, std::string> env{{"DL_REGISTRY_FILE", home.file("registry.ini")},
                                           {"DOWNLOADER_CA_FILE", testPki().caFile}};
    Dlcli()
    {
        const RunResult reg = runProcess({DLREG, DOWNLOADER_LIBRARY}, env);
        EXPECT_EQ(reg.status, 0) << reg.err;
    }
    RunResult run(const std::string& url, const std::string& target)
    {
        return runProcess({DLCLI, "--quiet", "-o", target, url}, env);
    }
};

void expectOnDisk(const std::string& target, After after, const std::string& body)
{
    const std::string onDisk = readFile(target);
    switch (after) {
    case After::Earlier: EXPECT_EQ(onDisk, kEarlier) << "the earlier copy changed"; break;
    case After::Whole: EXPECT_TRUE(onDisk == body) << onDisk.size() << " bytes"; break;
    case After::APrefix:
        EXPECT_TRUE(onDisk == kEarlier || (onDisk.size() < body.size() && body.compare(0, onDisk.size(), onDisk) == 0))
            << onDisk.size() << " bytes that are neither the earlier copy nor the body's first";
        break;
    }
}

void expectFailed(const Ran& ran)
{
    EXPECT_THAT(ran.events, Not(::testing::Contains("DLComplete")));
    EXPECT_THAT(ran.events, Not(::testing::Contains("StatusChange:Download Successful!")));
}

// The address fetched over an earlier copy by the control, then by dlcli:
// each ends as `exitStatus` says, naming `cause` when it fails, and leaves
// what `after` says of `body`.
void expectBothHosts(Dlcli& dlcli, const std::string& url, int exitStatus, const std::string& cause, After after,
                     const std::string& body)
{
    TempDir dir;
    const std::string target = dir.file("f.bin");
    writeFile(target, kEarlier);
    const Ran ran = throughTheControl(url, target);
    if (exitStatus == 0) {
        EXPECT_EQ(ran.events.back(), "StatusChange:Download Successful!");
    } else {
        expectFailed(ran);
        EXPECT_THAT(ran.cause, HasSubstr(cause));
    }
    expectOnDisk(target, after, body);

    writeFile(target, kEarlier);
    const RunResult r = dlcli.run(url, target);
    EXPECT_EQ(r.status, exitStatus) << r.err;
    EXPECT_THAT(r.err, HasSubstr(cause));
    expectOnDisk(target, after, body);
}

Http2Reply h2(bool length, std::optional<std::size_t> resetAfter)
{
    Http2Reply r{.body = kBody, .resetAfter = resetAfter};
    if (length)
        r.headers.emplace_back("content-length", std::to_string(kSize));
    return r;
}

} // namespace

// libcurl ends a stream reset with NO_ERROR as cleanly as one that ended with
// END_STREAM, so without a Content-Length nothing shows an HTTP/2 body whole.
TEST(ReplyFraming, AnHttp2BodyIsWholeOnlyWhereItsContentLengthIsMet)
{
    struct Case {
        const char* name;
        Http2Reply reply;
        int exitStatus;
        After after;
        const char* cause; // of the control's failure
    };
    // clang-format off
    const Case cases[] = {
        {"no length, reset with NO_ERROR half-way", h2(false, kSize / 2), 8, After::Earlier, "HTTP/2 stream"},
        {"no length, reset with NO_ERROR before any DATA", h2(false, 0), 8, After::Earlier, "HTTP/2 stream"},
        {"no length, ended with END_STREAM", h2(false, std::nullopt), 8, After::Earlier, "HTTP/2 stream"},
        {"a length, reset with NO_ERROR half-way", h2(true, kSize / 2), 4, After::APrefix, "before the whole body arrived"},
        {"a length, ended with END_STREAM", h2(true, std::nullopt), 0, After::Whole, ""},
    };
    // clang-format on
    Dlcli dlcli;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Http2Server server(c.reply);
        expectBothHosts(dlcli, server.url("/f.bin"), c.exitStatus, c.cause, c.after, kBody);
    }
}

namespace {

std::string chunk(const std::string& bytes)
{
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
}

const std::string kShort = kBody.substr(0, 1000);

// A reply of `head` (status line and headers, without the blank line) and
// `body` as sent, then the connection closes.
Reply raw(const std::string& head, const std::string& body)
{
    return {.raw = head + "\r\nConnection: close\r\n\r\n" + body};
}

} // namespace

// The framing is libcurl's: a header it does not read as Transfer-Encoding,
// and a status line that names a version the connection does not speak,
// leave a body that only the closing connection ends, cut here at 500 bytes.
TEST(ReplyFraming, HeaderTextsThatOnlyLookFramedAreRefused)
{
    struct Case {
        const char* name;
        Reply reply;
        int exitStatus;
        After after;
        const char* cause;
    };
    const char* const kUnframed = "only the closing connection ends its body";
    const std::string cut = kShort.substr(0, 500);
    // clang-format off
    const Case cases[] = {
        {"a space before the colon", raw("HTTP/1.1 200 OK\r\nTransfer-Encoding : chunked", cut), 8, After::Earlier,
         kUnframed},
        {"a folded coding", raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: identity,\r\n chunked", cut), 8,
         After::Earlier, kUnframed},
        {"an HTTP/2 status line over HTTP/1.1", raw("HTTP/2 200", cut), 8, After::Earlier, kUnframed},
        // What libcurl does read as chunked stays taken, in any case of letters.
        {"chunked in other letters, whole", raw("HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked",
                                                chunk(kShort) + "0\r\n\r\n"), 0, After::Whole, ""},
        {"chunked in other letters, cut", raw("HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked",
                                              chunk(kShort).substr(0, 500)), 4, After::Earlier,
         "before the whole body arrived"},
    };
    // clang-format on
    Dlcli dlcli;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.reply("/f.bin", c.reply);
        expectBothHosts(dlcli, server.url("/f.bin"), c.exitStatus, c.cause, c.after, kShort);
    }
}

// Replies the control does not take, each with a cause that says what the
// server sent, and of the kind of a reply (dlcli's 8) however libcurl filed it.
TEST(ReplyFraming, RepliesTheControlDoesNotTakeSayWhatTheServerSent)
{
    struct Case {
        const char* name;
        std::function<std::string(TestServer&, std::unique_ptr<Http2Server>&)> serve;
        ::testing::Matcher<std::string> cause;
    };
    const auto http1 = [](Reply r) {
        return [r](TestServer& s, std::unique_ptr<Http2Server>&) {
            s.reply("/f.bin", r);
            return s.url("/f.bin");
        };
    };
    HeaderList huge;
    for (int i = 0; i < 1024; ++i)
        huge.emplace_back("x-filler-" + std::to_string(i), std::string(1000, 'h'));
    const auto chunked = [](const std::string& body) {
        return raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", body);
    };
    const auto statusLine = HasSubstr("status line");
    const auto chunkedCoding = HasSubstr("chunked coding is not valid");
    // clang-format off
    const Case cases[] = {
        {"an HTTP/3 status line over HTTP/1.1", http1(raw("HTTP/3 200 OK\r\nContent-Length: 5", "hello")), statusLine},
        {"a status of four digits", http1(raw("HTTP/1.1 2000 OK\r\nContent-Length: 5", "hello")), statusLine},
        {"a 204", http1(raw("HTTP/1.1 204 No Content", "")), HasSubstr("The server sent no content (HTTP 204)")},
        {"a chunk size of 0x5", http1(chunked("0x5\r\nhello\r\n0\r\n\r\n")), chunkedCoding},
        {"a chunk size of ZZ", http1(chunked("ZZ\r\nhello\r\n0\r\n\r\n")), chunkedCoding},
        {"a chunk without its line end", http1(chunked("5\r\nhelloXX0\r\n\r\n")), chunkedCoding},
        {"1 MiB of HTTP/2 headers",
         [&huge](TestServer&, std::unique_ptr<Http2Server>& h2) {
             h2 = std::make_unique<Http2Server>(Http2Reply{.headers = huge, .body = "hello"});
             return h2->url("/f.bin");
         },
         HasSubstr("The server's reply headers are too large (HTTP/2)")},
    };
    // clang-format on
    Dlcli dlcli;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        std::unique_ptr<Http2Server> h2;
        const std::string url = c.serve(server, h2);
        TempDir dir;
        const std::string target = dir.file("f.bin");

        writeFile(target, kEarlier);
        const Ran ran = throughTheControl(url, target);
        expectFailed(ran);
        EXPECT_THAT(ran.cause, c.cause);
        EXPECT_EQ(ran.kind, ids::error_kind::kReply);
        expectOnDisk(target, After::Earlier, "");

        writeFile(target, kEarlier);
        const RunResult r = dlcli.run(url, target);
        EXPECT_EQ(r.status, 8) << r.err;
        EXPECT_THAT(r.err, c.cause);
        expectOnDisk(target, After::Earlier, "");
    }
}
