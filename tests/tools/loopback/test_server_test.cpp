// Self-test of the loopback test server: what every other test relies on —
// exact replies, body shapes and faults, range semantics, TLS, robustness
// against bad clients, and a destructor that never hangs.
#include "support/CaseName.h"
#include "tools/loopback/TestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <thread>

using namespace std::chrono_literals;
using dl::test::generatedBytes;
using dl::test::PrintTo;
using dl::test::RecordedRequest;
using dl::test::Reply;
using dl::test::Resource;
using dl::test::TestServer;

namespace {

// What one transfer left behind. The curl result and the HTTP status are separate: a body cut
// short gives CURLE_PARTIAL_FILE together with a status of 206, and body and headers keep what
// arrived before the failure.
struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    dl::test::HeaderList headers;
    // Counts the connections this transfer had to open; 0 means it ran over one kept from an
    // earlier get on the same Client.
    long newConnections = 0;

    // Returns the first match in order of arrival, ignoring case. nullopt means the header did not
    // come, which a test can tell from a header that came with an empty value.
    std::optional<std::string> header(std::string_view name) const
    {
        // strcasecmp needs a terminating null, which a string_view does not promise, so the name
        // is copied into a string first.
        for (const auto& [n, v] : headers)
            if (strcasecmp(n.c_str(), std::string(name).c_str()) == 0)
                return v;
        return std::nullopt;
    }
};

// A libcurl easy handle; reusing one object lets curl reuse connections.
class Client {
public:
    Client() : curl_(curl_easy_init()) {}
    ~Client() { curl_easy_cleanup(curl_); }

    // caFile: nullptr means curl's default trust store.
    Fetched get(const std::string& url, const std::vector<std::string>& headers = {}, const char* caFile = nullptr)
    {
        // curl writes into this object through the two DATA pointers set below. The handle still
        // holds those pointers after the return, so each get must set them again before it
        // performs.
        Fetched f;
        curl_slist* list = nullptr;
        for (const auto& h : headers)
            list = curl_slist_append(list, h.c_str());
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        // curl keeps the pointer to the list and does not copy it, so the list has to live until
        // the transfer is over.
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(curl_, CURLOPT_CAINFO, caFile);
        // Stops curl from using signals for its timeouts. Signals belong to the whole process, and
        // one test below runs a transfer on a second thread.
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Client::onBody);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &f.body);
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Client::onHeader);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &f.headers);
        // Blocks until the transfer ends and runs both callbacks on this thread, so f is complete
        // on return. The status and connection count can be asked for only after it, and the
        // status stays 0 if no response line came.
        f.code = curl_easy_perform(curl_);
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &f.status);
        curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &f.newConnections);
        // Takes the list out of the handle before it is freed; otherwise the reused handle would
        // be left with a dangling pointer.
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(list);
        return f;
    }

private:
    // A write callback as curl's C interface wants it: a static function that finds its object
    // through the user pointer. curl passes 1 as the size, so n is the number of bytes, and
    // returning anything other than n would abort the transfer.
    static size_t onBody(char* p, size_t, size_t n, void* out)
    {
        static_cast<std::string*>(out)->append(p, n);
        return n;
    }
    // curl calls this once for each header line, line end included. "Content-Length: 5\r\n" has
    // its colon at 14, leaving " 5\r\n", which is trimmed to "5". The status line and the closing
    // blank line are passed over but still count as consumed.
    static size_t onHeader(char* p, size_t, size_t n, void* out)
    {
        std::string_view line(p, n);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && !line.starts_with("HTTP/")) {
            std::string_view v = line.substr(colon + 1);
            while (!v.empty() && (v.front() == ' '))
                v.remove_prefix(1);
            while (!v.empty() && (v.back() == '\r' || v.back() == '\n'))
                v.remove_suffix(1);
            static_cast<dl::test::HeaderList*>(out)->emplace_back(std::string(line.substr(0, colon)), std::string(v));
        }
        return n;
    }
    CURL* curl_;
};

// Uses a new Client for the one request, so no connection carries over between calls. A test about
// reuse has to keep its own Client.
Fetched fetch(const std::string& url, const std::vector<std::string>& headers = {}, const char* caFile = nullptr)
{
    return Client().get(url, headers, caFile);
}

// A raw TCP client, for requests and behaviour curl will not produce. Reads
// carry a generous timeout only so a broken server fails the test instead of hanging it.
class RawClient {
public:
    // A failed connect does not throw. It is kept for connected(), and later sends then return
    // false.
    explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        // With this timeout a recv that waits 30 seconds returns -1 with EAGAIN, which the reading
        // methods report as false.
        timeval tv{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }

    // Loops because the kernel may take only part of the bytes at once. MSG_NOSIGNAL turns a write
    // to a connection the server has closed into an error return; without it SIGPIPE would end the
    // whole test process.
    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(std::size_t(n));
        }
        return true;
    }

    // Reads until `out` holds a whole head and `body` bytes after it; false on
    // an error, the end, or the receive timeout.
    bool readHeadAndBody(std::string& out, std::size_t body)
    {
        char buf[64 * 1024];
        for (;;) {
            // Searches the whole text after each read, so a blank line split between two reads is
            // still found. The bytes after it number out.size() - end - 4; with body 0 the head
            // alone is enough. More than body bytes may be taken in, so a caller wanting an exact
            // count must check the size itself.
            const auto end = out.find("\r\n\r\n");
            if (end != std::string::npos && out.size() - end - 4 >= body)
                return true;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            out.append(buf, std::size_t(n));
        }
    }

    // True if no byte is waiting to be read now.
    bool nothingPending()
    {
        char c;
        // MSG_PEEK leaves a waiting byte in place for the next read, and MSG_DONTWAIT makes the
        // call return at once. A closed connection gives 0 and not an error, so it does not pass
        // as nothing pending.
        return ::recv(fd_, &c, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

    // Everything until the server closes; false if it did not close.
    bool readToEnd(std::string* out = nullptr)
    {
        char buf[64 * 1024];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // A reset counts as a close: TCP sends one when a socket is closed with received bytes
            // still unread, as can happen after a request that was refused early. A receive
            // timeout falls through to false.
            if (n == 0 || (n < 0 && errno == ECONNRESET))
                return true;
            if (n < 0)
                return false;
            if (out)
                out->append(buf, std::size_t(n));
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

} // namespace

TEST(GeneratedBytes, AnySliceMatchesTheStreamAndSeedsDiffer)
{
    const std::string whole = generatedBytes(3, 0, 4096);
    // The offsets include both neighbours of 8, and 4095 leaves a slice of a single byte.
    for (std::uint64_t offset : {0u, 1u, 7u, 8u, 9u, 1000u, 4095u}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(generatedBytes(3, offset, 4096 - offset), whole.substr(offset));
    }
    constexpr std::uint64_t far = 5ULL << 30; // beyond 32-bit offsets
    // Starts three bytes early and drops them, so both sides are the 16 bytes from far on, reached
    // from different starting points.
    EXPECT_EQ(generatedBytes(3, far, 16), generatedBytes(3, far - 3, 19).substr(3));
    EXPECT_NE(generatedBytes(4, 0, 4096), whole);
    EXPECT_NE(generatedBytes(3, 4096, 4096), whole);
}

// Routes are looked up by path without the query, so "/a?q=1" finds "/a", but they are not
// prefixes: "/a/b" gets a 404. The reply sets neither Content-Length nor Connection, so the values
// checked here come from the server.
TEST(TestServerRequests, ScriptedReplyIsSentAndRequestIsRecorded)
{
    TestServer server;
    Reply r;
    r.status = "HTTP/1.1 203 Scripted";
    r.headers = {{"X-One", "1"}, {"X-Two", "a b"}};
    r.body = "hello";
    server.reply("/a", r);

    const Fetched f = fetch(server.url("/a?q=1"), {"X-Probe: Yes"});
    ASSERT_EQ(f.code, CURLE_OK);
    EXPECT_EQ(f.status, 203);
    EXPECT_EQ(f.body, "hello");
    EXPECT_EQ(f.header("X-One"), "1");
    EXPECT_EQ(f.header("X-Two"), "a b");
    EXPECT_EQ(f.header("Content-Length"), "5");
    EXPECT_EQ(f.header("Connection"), "close");

    const Fetched missing = fetch(server.url("/a/b"));
    EXPECT_EQ(missing.status, 404);

    // The two fetches ran one after the other, so the records are in that order. The 404 is
    // recorded too.
    const std::vector<RecordedRequest> reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/a?q=1");
    EXPECT_EQ(reqs[0].path(), "/a");
    EXPECT_EQ(reqs[0].version, "HTTP/1.1");
    EXPECT_EQ(reqs[0].header("x-probe"), "Yes");
    EXPECT_FALSE(reqs[0].header("X-Absent"));
    // The recorded head is the text as sent, from the request line through the blank line, with
    // the header's own capitals, while the lookup above ignores case.
    EXPECT_TRUE(reqs[0].head.starts_with("GET /a?q=1 HTTP/1.1\r\n"));
    EXPECT_TRUE(reqs[0].head.ends_with("\r\n\r\n"));
    EXPECT_NE(reqs[0].head.find("\r\nX-Probe: Yes\r\n"), std::string::npos);
    EXPECT_EQ(reqs[1].target, "/a/b");
}

TEST(TestServerRequests, HandlerAnswersEachRequestAndRoutesCanBeReplaced)
{
    TestServer server;
    int calls = 0; // only touched by the connection threads, one request at a time
    server.handle("/h", [&calls](const RecordedRequest& req) {
        Reply r;
        if (++calls == 1)
            r.status = "HTTP/1.1 503 Busy";
        r.body = req.header("X-Echo").value_or("none");
        return r;
    });
    EXPECT_EQ(fetch(server.url("/h"), {"X-Echo: one"}).status, 503);
    const Fetched second = fetch(server.url("/h"), {"X-Echo: two"});
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, "two");

    Reply replaced;
    replaced.body = "replaced";
    // A fixed reply on the same path takes the handler's place. The request count runs on across
    // the change and reaches 3.
    server.reply("/h", replaced);
    EXPECT_EQ(fetch(server.url("/h")).body, "replaced");
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST(TestServerRequests, ConnectionIsReusedOnlyWhenTheScriptSaysSo)
{
    TestServer server;
    Reply closing;
    closing.body = "x";
    Reply keeping = closing;
    keeping.headers = {{"Connection", "keep-alive"}};
    server.reply("/close", closing);
    server.reply("/keep", keeping);

    Client client;
    // The kept connection serves three requests: the first "/keep" opens it, the second reuses it,
    // and the first "/close" still travels over it. That reply ends it, so the last request has to
    // open a new one.
    EXPECT_EQ(client.get(server.url("/keep")).newConnections, 1);
    EXPECT_EQ(client.get(server.url("/keep")).newConnections, 0);
    EXPECT_EQ(client.get(server.url("/close")).newConnections, 0);
    EXPECT_EQ(client.get(server.url("/close")).newConnections, 1);
}

struct BodyCase {
    const char* name;
    Reply reply;
    std::optional<CURLcode> code; // nullopt: any failure
    // For a transfer that fails this is the part before the cut: closeAfter 1000 on a body of
    // 100000 leaves the first 1000 bytes of the stream.
    std::string body; // what the client must have received
    bool chunkedOnTheWire;
};

// Describes a body by size and seed without storing it. The client then receives
// generatedBytes(seed, offset, size), so offset moves the start within the stream and does not
// shorten the body.
Reply withGenerated(std::uint64_t size, std::uint32_t seed, std::uint64_t offset = 0)
{
    Reply r;
    r.generatedSize = size;
    r.seed = seed;
    r.generatedOffset = offset;
    return r;
}

// Takes the reply by value and gives the changed copy back, so a table row can build and adjust
// one in a single expression.
template <typename F>
Reply modified(Reply r, F f)
{
    f(r);
    return r;
}

class BodyShapes : public ::testing::TestWithParam<BodyCase> {};

// Checks curl's verdict and the bytes separately, since a cut transfer must fail and still have
// delivered the part before the cut.
TEST_P(BodyShapes, ClientReceivesExactlyTheScriptedBytes)
{
    const BodyCase& c = GetParam();
    TestServer server;
    server.reply("/b", c.reply);
    const Fetched f = fetch(server.url("/b"));
    if (c.code) {
        EXPECT_EQ(f.code, *c.code) << curl_easy_strerror(f.code);
    } else {
        EXPECT_NE(f.code, CURLE_OK);
    }
    EXPECT_EQ(f.body.size(), c.body.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes; the size check
    // before it gives the readable message.
    EXPECT_TRUE(f.body == c.body);
    // An absent header is an empty optional, which compares unequal to "chunked", so unchunked
    // rows expect false here.
    EXPECT_EQ(f.header("Transfer-Encoding") == "chunked", c.chunkedOnTheWire);
    if (c.chunkedOnTheWire) {
        EXPECT_FALSE(f.header("Content-Length"));
    }
}

// 204807 bytes, 7 more than a whole number of KiB, so the last piece is a short one whichever
// power of two from 8 up the data is split by.
const std::string kText(200 * 1024 + 7, 'q');
constexpr std::uint64_t kBig = 3 * 1024 * 1024 + 5;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    TestServer, BodyShapes,
    ::testing::Values(
        BodyCase{"Fixed", modified(Reply{}, [](Reply& r) { r.body = kText; }), CURLE_OK, kText, false},
        BodyCase{"Generated", withGenerated(kBig, 9), CURLE_OK, generatedBytes(9, 0, kBig), false},
        BodyCase{"GeneratedFromOffset", withGenerated(1000, 9, 123456), CURLE_OK, generatedBytes(9, 123456, 1000),
                 false},
        BodyCase{"ChunkedFixed", modified(Reply{}, [](Reply& r) { r.body = kText; r.chunked = true; }), CURLE_OK,
                 kText, true},
        BodyCase{"ChunkedGenerated", modified(withGenerated(kBig, 2), [](Reply& r) { r.chunked = true; }), CURLE_OK,
                 generatedBytes(2, 0, kBig), true},
        BodyCase{"ChunkedWithoutLastChunk",
                 modified(Reply{}, [](Reply& r) { r.body = kText; r.chunked = true; r.omitLastChunk = true; }),
                 CURLE_PARTIAL_FILE, kText, true},
        BodyCase{"CloseAfter", modified(withGenerated(100000, 4), [](Reply& r) { r.closeAfter = 1000; }),
                 CURLE_PARTIAL_FILE, generatedBytes(4, 0, 1000), false},
        BodyCase{"ChunkedCloseInsideAChunk",
                 modified(withGenerated(100000, 4), [](Reply& r) { r.chunked = true; r.closeAfter = 100; }),
                 CURLE_PARTIAL_FILE, generatedBytes(4, 0, 100), true},
        BodyCase{"DelimitedByClose", modified(Reply{}, [](Reply& r) { r.body = kText; r.contentLength = false; }),
                 CURLE_OK, kText, false},
        BodyCase{"Throttled",
                 modified(withGenerated(3000, 6), [](Reply& r) { r.bodyDelayPerKiB = 1ms; r.headerDelay = 1ms; }),
                 CURLE_OK, generatedBytes(6, 0, 3000), false},
        BodyCase{"Trickled", modified(withGenerated(20, 7), [](Reply& r) { r.bodyDelayPerByte = 1ms; }), CURLE_OK,
                 generatedBytes(7, 0, 20), false},
        BodyCase{"RawBytesVerbatim",
                 modified(Reply{}, [](Reply& r) { r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nxyz"; }),
                 CURLE_OK, "xyz", false},
        BodyCase{"RawGarbage", modified(Reply{}, [](Reply& r) { r.raw = "garbage\r\n\r\n"; }), std::nullopt, "",
                 false}),
    dl::test::RowName());
// clang-format on

struct RangeCase {
    const char* name;
    std::vector<std::string> requestHeaders;
    long status;
    std::string contentRange; // empty: header must be absent
    // In the closed range 10-19 first is 10 and count is 10, because both ends belong to the
    // range.
    std::uint64_t first, count; // expected slice of the resource; count 0: body not checked
};

class Ranges : public ::testing::TestWithParam<RangeCase> {};

// Runs each row against a stored and a generated resource holding the same 100 bytes, so both ways
// of supplying a body must give the same slices and headers.
TEST_P(Ranges, ResourceHonoursRangeAndIfRange)
{
    const RangeCase& c = GetParam();
    const std::string lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
    const std::string content = generatedBytes(5, 0, 100);
    TestServer server;
    Resource fixed;
    fixed.body = content;
    fixed.etag = "\"v1\"";
    fixed.lastModified = lastModified;
    Resource gen = fixed;
    // The copy brought the stored body along; it is cleared so that the bytes come from the size
    // and seed.
    gen.body.clear();
    gen.generatedSize = 100;
    gen.seed = 5;
    server.resource("/fixed", fixed);
    server.resource("/gen", gen);

    for (const char* path : {"/fixed", "/gen"}) {
        SCOPED_TRACE(path);
        const Fetched f = fetch(server.url(path), c.requestHeaders);
        ASSERT_EQ(f.code, CURLE_OK);
        EXPECT_EQ(f.status, c.status);
        // Turns an absent header into "", which is how the rows write that none is expected.
        EXPECT_EQ(f.header("Content-Range").value_or(""), c.contentRange);
        // The 416 row has count 0, since its body is no slice of the resource.
        if (c.count) {
            EXPECT_TRUE(f.body == content.substr(c.first, c.count));
        }
        // The validators are checked on full and partial replies; for a 416 the rows make no
        // demand on them.
        if (c.status != 416) {
            EXPECT_EQ(f.header("ETag"), "\"v1\"");
            EXPECT_EQ(f.header("Last-Modified"), lastModified);
            EXPECT_EQ(f.header("Accept-Ranges"), "bytes");
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    TestServer, Ranges,
    ::testing::Values(
        RangeCase{"NoRange", {}, 200, "", 0, 100},
        RangeCase{"OpenEnded", {"Range: bytes=10-"}, 206, "bytes 10-99/100", 10, 90},
        RangeCase{"Closed", {"Range: bytes=10-19"}, 206, "bytes 10-19/100", 10, 10},
        RangeCase{"EndClamped", {"Range: bytes=90-500"}, 206, "bytes 90-99/100", 90, 10},
        RangeCase{"Suffix", {"Range: bytes=-10"}, 206, "bytes 90-99/100", 90, 10},
        RangeCase{"LastByte", {"Range: bytes=99-"}, 206, "bytes 99-99/100", 99, 1},
        RangeCase{"StartAtEnd", {"Range: bytes=100-"}, 416, "bytes */100", 0, 0},
        RangeCase{"ReversedIsIgnored", {"Range: bytes=20-10"}, 200, "", 0, 100},
        RangeCase{"IfRangeEtagMatches", {"Range: bytes=50-", "If-Range: \"v1\""}, 206, "bytes 50-99/100", 50, 50},
        RangeCase{"IfRangeEtagDiffers", {"Range: bytes=50-", "If-Range: \"v0\""}, 200, "", 0, 100},
        RangeCase{"IfRangeWeakNeverMatches", {"Range: bytes=50-", "If-Range: W/\"v1\""}, 200, "", 0, 100},
        RangeCase{"IfRangeDateMatches", {"Range: bytes=50-", "If-Range: Wed, 21 Oct 2015 07:28:00 GMT"}, 206,
                  "bytes 50-99/100", 50, 50},
        RangeCase{"IfRangeDateDiffers", {"Range: bytes=50-", "If-Range: Thu, 22 Oct 2015 07:28:00 GMT"}, 200, "", 0,
                  100}),
    dl::test::RowName());
// clang-format on

Resource textResource(std::string body, std::string etag)
{
    // The etag is stored with its quotes, in the same form as the ETag and If-Range headers carry
    // it.
    Resource r;
    r.body = std::move(body);
    r.etag = std::move(etag);
    return r;
}

TEST(TestServerResources, SwappedResourceAndFaultedRangeReply)
{
    TestServer server;
    server.resource("/f", textResource("version-one", "\"v1\""));
    // "version-" is 8 bytes long, so resuming at 8 yields "one" as long as the tag still matches.
    const std::vector<std::string> resume = {"Range: bytes=8-", "If-Range: \"v1\""};
    const Fetched before = fetch(server.url("/f"), resume);
    EXPECT_EQ(before.status, 206);
    EXPECT_EQ(before.body, "one");

    server.resource("/f", textResource("version-two!", "\"v2\""));
    // The same resume request now names an outdated tag. The range must be dropped and the new
    // text sent whole with status 200; a 206 would join the tail of one version to the head of
    // another.
    const Fetched after = fetch(server.url("/f"), resume);
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.body, "version-two!");
    EXPECT_EQ(after.header("ETag"), "\"v2\"");

    Resource big;
    big.generatedSize = 1 << 20;
    big.seed = 8;
    server.handle("/cut", [big](const RecordedRequest& req) {
        Reply r = dl::test::serveResource(big, req);
        // The cut counts body bytes of this reply, not positions in the resource: the client gets
        // bytes 500 to 509, while Content-Range still announces everything up to 1048575.
        r.closeAfter = 10;
        return r;
    });
    const Fetched cut = fetch(server.url("/cut"), {"Range: bytes=500-"});
    EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(cut.status, 206);
    EXPECT_EQ(cut.header("Content-Range"), "bytes 500-1048575/1048576");
    EXPECT_EQ(cut.body, generatedBytes(8, 500, 10));
}

TEST(TestServerTls, VerifiesOnlyWithTheTestCaAndSurvivesRejections)
{
    TestServer server(TestServer::Options{.tls = true});
    Reply r;
    r.body = "secure";
    server.reply("/s", r);
    ASSERT_TRUE(server.url("/s").starts_with("https://127.0.0.1:"));

    // Both paths are kept in named strings because the table below stores their c_str() pointers.
    const std::string ca = server.caFile();
    const std::string other = dl::test::otherCaFile();
    // The same server reached by name and not by address; the certificate has to match both forms.
    const std::string localhost = "https://localhost:" + std::to_string(server.port()) + "/s";
    struct Case {
        const char* name;
        std::string url;
        const char* caFile;
        CURLcode code;
    } cases[] = {
        {"DefaultTrustStore", server.url("/s"), nullptr, CURLE_PEER_FAILED_VERIFICATION},
        {"UnrelatedCa", server.url("/s"), other.c_str(), CURLE_PEER_FAILED_VERIFICATION},
        {"TestCaByIp", server.url("/s"), ca.c_str(), CURLE_OK},
        {"TestCaByName", localhost, ca.c_str(), CURLE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fetched f = fetch(c.url, {}, c.caFile);
        EXPECT_EQ(f.code, c.code) << curl_easy_strerror(f.code);
        // When verification fails the transfer stops before any HTTP is exchanged, so the body
        // must be empty.
        EXPECT_EQ(f.body, c.code == CURLE_OK ? "secure" : "");
    }
    {
        RawClient plain(server.port()); // not TLS at all
        ASSERT_TRUE(plain.send("GET /s HTTP/1.1\r\n\r\n"));
        // The server must close the connection when the handshake fails, and not wait for a proper
        // one.
        EXPECT_TRUE(plain.readToEnd());
    }
    EXPECT_EQ(fetch(server.url("/s"), {}, ca.c_str()).body, "secure");
    const auto reqs = server.requests();
    // Two accepted rows and the fetch after the plain client make three.
    ASSERT_EQ(reqs.size(), 3u); // rejected handshakes never produce a request
    EXPECT_TRUE(reqs[0].tls);
}

struct BadRequestCase {
    const char* name;
    std::string bytes;
    std::string statusLine;
};

// One server takes the rows in turn, so a request that upset it would also show in the rows after
// it and in the fetch at the end.
TEST(TestServerRobustness, MalformedRequestsGetErrorsAndServerKeepsServing)
{
    TestServer server;
    Reply ok;
    ok.body = "fine";
    server.reply("/ok", ok);
    const BadRequestCase cases[] = {
        {"Binary", std::string("\x01\x02\xff garbage\r\n\r\n", 15), "HTTP/1.1 400 Bad Request"},
        {"NoVersion", "GET /ok\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"HeaderWithoutColon", "GET /ok HTTP/1.1\r\nNoColonHere\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"HugeHead", "GET /ok HTTP/1.1\r\nX-Big: " + std::string(100 * 1024, 'a'),
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"UnknownPath", "GET /nope HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"WithBody", "POST /ok HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd", "HTTP/1.1 200 OK"},
    };
    for (const BadRequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(server.port());
        ASSERT_TRUE(client.connected());
        // The result is not checked: the server may refuse the 100 KiB head and close before it
        // has been sent completely.
        client.send(c.bytes);
        std::string answer;
        // Waits for the server to close, so each row also proves that the connection ends after
        // its answer. The huge head has no blank line, so its 431 must come before the head is
        // complete.
        ASSERT_TRUE(client.readToEnd(&answer));
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.statusLine);
    }
    {
        // The inner block closes this socket before the final fetch, which then shows that the
        // abandoned request did no harm.
        RawClient quitter(server.port());
        quitter.send("GET /ok HTTP/1.1\r\nHo"); // goes away mid-head
    }
    EXPECT_EQ(fetch(server.url("/ok")).body, "fine");
}

struct StallCase {
    const char* name;
    Reply reply;
    std::string request;
    // False for the incomplete head: no request would be recorded, and waiting for one would fail
    // the test.
    bool waitForRecord; // the head is complete, so the server has started on it
};

class Shutdown : public ::testing::TestWithParam<StallCase> {};

// The client is kept open while the server is destroyed. If it closed first, its going away could
// end the stall and the destructor would not be tested.
TEST_P(Shutdown, DestructorEndsWhateverTheConnectionIsDoing)
{
    const StallCase& c = GetParam();
    auto server = std::make_unique<TestServer>();
    server->reply("/x", c.reply);
    RawClient client(server->port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(c.request));
    // Without this wait the server could be destroyed before it had read the request, and the
    // row's stall would not be reached.
    if (c.waitForRecord) {
        ASSERT_TRUE(server->waitForRequests(1));
    }
    server.reset(); // must return although the client is stuck
    // The destructor must also have closed the client's connection; a reset counts as closed here.
    EXPECT_TRUE(client.readToEnd());
}

const std::string kGet = "GET /x HTTP/1.1\r\nHost: t\r\n\r\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    TestServer, Shutdown,
    ::testing::Values(
        StallCase{"StallBeforeHeaders", modified(Reply{}, [](Reply& r) { r.stallBeforeHeaders = true; }), kGet, true},
        StallCase{"StallMidBody", modified(withGenerated(1 << 20, 1), [](Reply& r) { r.stallAfter = 1000; }), kGet,
                  true},
        StallCase{"StallAfterCompleteBody", modified(withGenerated(10, 1), [](Reply& r) { r.stallAfter = 10; }),
                  kGet, true},
        StallCase{"LongHeaderDelay", modified(Reply{}, [](Reply& r) { r.headerDelay = 1h; }), kGet, true},
        StallCase{"LongTrickle", modified(withGenerated(100, 1), [](Reply& r) { r.bodyDelayPerByte = 1h; }), kGet,
                  true},
        StallCase{"LongThrottle", modified(withGenerated(1 << 20, 1), [](Reply& r) { r.bodyDelayPerKiB = 1h; }),
                  kGet, true},
        // The client never reads, so the server ends up blocked writing.
        StallCase{"ClientNotReadingHugeBody", withGenerated(8ULL << 30, 1), kGet, true},
        StallCase{"IncompleteHead", Reply{}, "GET /x HTTP/1.1\r\nHost:", false}),
    dl::test::RowName());
// clang-format on

TEST(TestServerTls, DestructorEndsStalledTlsTransfer)
{
    auto server = std::make_unique<TestServer>(TestServer::Options{.tls = true});
    server->reply("/x", modified(withGenerated(1 << 20, 1), [](Reply& r) { r.stallAfter = 5000; }));
    Fetched result;
    // The address and CA path are copied before the thread starts, because the server is destroyed
    // while it runs. The result is shared by reference and may be read only after the join.
    std::thread client([&, url = server->url("/x"), ca = server->caFile()] { result = fetch(url, {}, ca.c_str()); });
    // The answer is stored and asserted after the join. A failing ASSERT here would leave the
    // function with the thread still joinable, and its destructor would end the process.
    const bool started = server->waitForRequests(1);
    // Has to come before the join: the reply stalls after 5000 bytes, so the client would
    // otherwise go on waiting.
    server.reset();
    client.join();
    ASSERT_TRUE(started);
    EXPECT_NE(result.code, CURLE_OK);
    // May be fewer, even none, since the server can be stopped as soon as the request is recorded.
    // What did arrive must still be the start of the stream.
    EXPECT_LE(result.body.size(), 5000u);
    EXPECT_TRUE(result.body == generatedBytes(1, 0, result.body.size()));
}

// A held reply goes on only when the test opens its latch; the test knows
// when the server has got there, with no sleep on either side.
TEST(TestServerLatch, HoldsTheHeadersOrTheBodyUntilOpened)
{
    struct Case {
        const char* name;
        bool atHeaders;
        // Counts body bytes sent before the hold. At 100000 the body is complete and only the
        // close is held back.
        std::uint64_t at;
    } cases[] = {
        {"headers", true, 0}, {"body at 0", false, 0}, {"mid-body", false, 70000}, {"body end", false, 100000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        auto latch = std::make_shared<dl::test::Latch>();
        Reply r = withGenerated(100000, 3);
        (c.atHeaders ? r.holdHeaders : r.holdBody) = latch;
        r.holdBodyAt = c.at;
        server.reply("/x", r);
        RawClient client(server.port());
        ASSERT_TRUE(client.send(kGet));
        // Returns once the server has come to the hold, so the checks below do not look too early.
        ASSERT_TRUE(latch->waitReached());
        std::string early; // what the server sent before the latch
        if (!c.atHeaders) {
            ASSERT_TRUE(client.readHeadAndBody(early, c.at));
            // readHeadAndBody ensures at least this many bytes; the equality shows that none
            // beyond the hold were sent.
            EXPECT_EQ(early.size() - early.find("\r\n\r\n") - 4, c.at);
        }
        // Also fails if the server has closed, so the connection must be open and silent. For the
        // headers row this means that not even the status line was sent.
        EXPECT_TRUE(client.nothingPending());
        latch->open();
        std::string rest;
        EXPECT_TRUE(client.readToEnd(&rest));
        // Joins both parts, so the final comparison shows that the hold neither lost nor repeated
        // a byte.
        const std::string all = early + rest;
        ASSERT_NE(all.find("\r\n\r\n"), std::string::npos);
        EXPECT_TRUE(all.substr(all.find("\r\n\r\n") + 4) == generatedBytes(3, 0, 100000));
    }
}

// A throttle of 1 ms a KiB pauses at least that long: a pause rounded down to
// nothing made the demo server and the slow rows run at full speed. Only a
// lower bound, which a loaded machine cannot break.
TEST(TestServerThrottle, PausesAtLeastItsDelayAfterEveryKiB)
{
    TestServer server;
    server.reply("/x", modified(withGenerated(100 * 1024, 8), [](Reply& r) { r.bodyDelayPerKiB = 1ms; }));
    // Taken before the connection is made, so setup time can only lengthen the measured span. The
    // steady clock is not moved by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    const Fetched f = fetch(server.url("/x"));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(f.code, CURLE_OK);
    EXPECT_TRUE(f.body == generatedBytes(8, 0, 100 * 1024));
    // 100 KiB at 1 ms for each KiB makes 100 pauses, together at least 100 ms.
    EXPECT_GE(took, 100ms);
}
