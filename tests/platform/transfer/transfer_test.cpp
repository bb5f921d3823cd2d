// Tests of the libcurl transfer layer against the loopback test server: body
// completeness at chunk and buffer boundaries, broken bodies, failed requests,
// header text, request headers on the wire, TLS and the message pump.
#include "support/CaseName.h"
#include "platform/transfer/CurlTransfer.h"
#include "downloader/PlatformServices.h"
#include "support/Eventually.h"
#include "tools/loopback/Http2Server.h"
#include "tools/loopback/TestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// Replies are written with designated initializers naming only what differs.
namespace dl {
namespace {

using namespace std::chrono_literals;
using test::generatedBytes;
using test::Http2Reply;
using test::Http2Server;
using test::Reply;
using test::TestServer;

std::u16string wide(std::string_view s)
{
    std::u16string out;
    for (char c : s)
        out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

std::string narrow(std::u16string_view s)
{
    std::string out;
    for (char16_t c : s)
        out += c <= 0xFF ? static_cast<char>(c) : '?';
    return out;
}

struct CountingPump : MessagePump {
    int calls = 0;
    std::function<void()> onPump;
    void pumpMessages(int) override
    {
        ++calls;
        if (onPump)
            onPump();
    }
};

// The host's side: wait while pumping, as the control does.
ReplyState waitForReply(Transfer& t, MessagePump& pump)
{
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    ReplyState reply = t.waitForReply(0);
    while (reply.awaited) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            ADD_FAILURE() << "request never settled";
            break;
        }
        pump.pumpMessages(0);
        reply = t.waitForReply(10);
    }
    return reply;
}

struct ReadResult {
    std::string body;
    std::vector<std::size_t> sizes; // of every non-empty chunk
    std::optional<std::string> error;
};

ReadResult readAll(Transfer& t, int chunk)
{
    ReadResult r;
    try {
        for (;;) {
            auto bytes = getChunk(t, chunk);
            if (bytes.empty())
                break;
            r.sizes.push_back(bytes.size());
            r.body.append(bytes.begin(), bytes.end());
        }
    } catch (const TransferError& e) {
        r.error = e.what();
    }
    return r;
}

class TransferTest : public ::testing::Test {
protected:
    std::unique_ptr<Transfer> start(const std::string& url, std::string_view headers = {})
    {
        auto t = makeCurlTransfer(pump, settings);
        t->setUrl(wide(url));
        t->execute(u"GET", wide(headers));
        return t;
    }

    TestServer server;
    CountingPump pump;
    TransferSettings settings;
};

// --- Complete bodies at chunk and buffer boundaries --------------------------

struct BoundaryCase {
    const char* name;
    std::uint64_t size;
    int chunk;
    std::size_t bufferBytes;
    bool chunked;
};

using dl::test::PrintTo;

class Boundaries : public TransferTest, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(Boundaries, BodyArrivesWholeInRequestedChunks)
{
    const auto& c = GetParam();
    settings.bufferBytes = c.bufferBytes;
    server.reply("/f", Reply{.generatedSize = c.size, .seed = 7, .chunked = c.chunked});
    auto t = start(server.url("/f"));
    waitForReply(*t, pump);
    ASSERT_EQ(narrow(t->getHeader()).substr(0, 15), "HTTP/1.1 200 OK");

    const ReadResult r = readAll(*t, c.chunk);
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_TRUE(r.body == generatedBytes(7, 0, c.size)) << "body differs from the served bytes";
    for (std::size_t i = 0; i + 1 < r.sizes.size(); ++i)
        ASSERT_EQ(r.sizes[i], static_cast<std::size_t>(c.chunk)) << "short chunk before the end, #" << i;
    EXPECT_TRUE(getChunk(*t, c.chunk).empty()) << "the end stays the end";
}

constexpr std::size_t k64K = 64 * 1024;
INSTANTIATE_TEST_SUITE_P(
    Transfer, Boundaries,
    ::testing::Values(BoundaryCase{"Empty", 0, 1024, 1 << 20, false},
                      BoundaryCase{"OneUnderChunk", 1023, 1024, 1 << 20, false},
                      BoundaryCase{"ExactChunk", 1024, 1024, 1 << 20, false},
                      BoundaryCase{"OneOverChunk", 1025, 1024, 1 << 20, false},
                      BoundaryCase{"ChunkedOneOverChunk", 1025, 1024, 1 << 20, true},
                      BoundaryCase{"SeveralBuffersPlusOne", 5 * k64K + 1, 1024, k64K, false},
                      BoundaryCase{"ChunkIsBuffer", 5 * k64K + 1, static_cast<int>(k64K), k64K, false},
                      BoundaryCase{"ChunkLargerThanBuffer", 5 * k64K + 1, 100000, k64K, true},
                      BoundaryCase{"TinyBuffer", 50000, 3000, 1000, false},
                      // Chunks that straddle the parts of the buffer read without the lock, and its end.
                      BoundaryCase{"OddChunksThroughTheRing", 7 * k64K + 17, 1000, k64K, false},
                      BoundaryCase{"PrimeChunksChunked", 3 * k64K + 5, 8191, k64K, true}),
    dl::test::RowName());

TEST_F(TransferTest, LargeBodyThroughSmallBuffer)
{
    constexpr std::uint64_t kSize = 64ull << 20;
    constexpr int kChunk = 1 << 20;
    settings.bufferBytes = 256 * 1024;
    server.reply("/big", Reply{.generatedSize = kSize, .seed = 3});
    auto t = start(server.url("/big"));
    waitForReply(*t, pump);

    std::uint64_t offset = 0;
    for (;;) {
        auto bytes = getChunk(*t, kChunk);
        if (bytes.empty())
            break;
        ASSERT_TRUE(bytes.size() == static_cast<std::size_t>(kChunk) || offset + bytes.size() == kSize);
        ASSERT_TRUE(std::string(bytes.begin(), bytes.end()) == generatedBytes(3, offset, bytes.size()))
            << "bytes differ in the chunk at " << offset;
        offset += bytes.size();
    }
    EXPECT_EQ(offset, kSize);
}

TEST_F(TransferTest, ChunksOfChangingSizesGetEveryByteOnceInOrder)
{
    constexpr std::uint64_t kSize = 3 * k64K + 12345;
    settings.bufferBytes = 16 * 1024; // the ring wraps many times
    server.reply("/mixed", Reply{.generatedSize = kSize, .seed = 11});
    auto t = start(server.url("/mixed"));
    waitForReply(*t, pump);
    const int sizes[] = {1, 2, 7, 2048, 2047, 2049, 4096, 16 * 1024, 16 * 1024 + 1, 3, 100000, 999};
    std::uint64_t offset = 0;
    for (std::size_t i = 0; offset < kSize; ++i) {
        const int want = sizes[i % std::size(sizes)];
        const auto bytes = getChunk(*t, want);
        const std::uint64_t expected = std::min<std::uint64_t>(static_cast<std::uint64_t>(want), kSize - offset);
        ASSERT_EQ(bytes.size(), expected) << "chunk #" << i << " at " << offset;
        ASSERT_TRUE(std::string(bytes.begin(), bytes.end()) == generatedBytes(11, offset, bytes.size()))
            << "bytes differ in chunk #" << i << " at " << offset;
        offset += bytes.size();
    }
    EXPECT_TRUE(getChunk(*t, 1024).empty());
}

// Lent chunks, as the download loop takes them: each a view of the body's next
// bytes that stays as it was until it is given back, however the ring wraps,
// whatever chunk size, and mixed with copied reads.
struct LendReadCase {
    const char* name;
    std::uint64_t size;
    std::size_t bufferBytes;
    std::vector<int> sizes; // asked for in turn
    bool mixCopies; // every third read a copying one
};

class LentChunks : public TransferTest, public ::testing::WithParamInterface<LendReadCase> {};

TEST_P(LentChunks, GiveEveryByteOnceInOrderAndStayUntilGivenBack)
{
    const auto& c = GetParam();
    settings.bufferBytes = c.bufferBytes;
    server.reply("/lent", Reply{.generatedSize = c.size, .seed = 5});
    auto t = start(server.url("/lent"));
    waitForReply(*t, pump);
    std::vector<std::uint8_t> spare;
    std::uint64_t offset = 0;
    for (std::size_t i = 0;; ++i) {
        const int want = c.sizes[i % c.sizes.size()];
        const std::uint64_t expected = std::min<std::uint64_t>(static_cast<std::uint64_t>(want), c.size - offset);
        if (c.mixCopies && i % 3 == 2) {
            const auto copied = getChunk(*t, want);
            ASSERT_EQ(copied.size(), expected) << "read #" << i;
            ASSERT_TRUE(std::string(copied.begin(), copied.end()) == generatedBytes(5, offset, copied.size()));
            offset += copied.size();
        } else {
            const auto chunk = t->lendChunk(want, spare);
            ASSERT_EQ(chunk.size(), expected) << "chunk #" << i << " at " << offset;
            const std::string wanted = generatedBytes(5, offset, chunk.size());
            ASSERT_TRUE(std::string(chunk.begin(), chunk.end()) == wanted) << "chunk #" << i << " at " << offset;
            // The worker fills the ring on meanwhile: the view holds until given back.
            const std::string copy = generatedBytes(5, offset, chunk.size()); // time for it to run
            ASSERT_TRUE(std::string(chunk.begin(), chunk.end()) == copy) << "chunk #" << i << " changed while lent";
            t->returnChunk();
            offset += chunk.size();
        }
        if (expected == 0)
            break;
    }
    EXPECT_EQ(offset, c.size);
    EXPECT_NO_THROW(t->checkBodyComplete());
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, LentChunks,
    ::testing::Values(LendReadCase{"ChunksOf1024", 600 * 1024 + 1, 1 << 20, {1024}, false},
                      LendReadCase{"SmallRingManyWraps", 9 * 16 * 1024 + 100, 16 * 1024, {1024}, false},
                      LendReadCase{"OddSizesStraddleTheRingsEnd", 5 * 16 * 1024, 16 * 1024, {1000, 7, 4093}, false},
                      LendReadCase{"ChunkLargerThanTheRing", 3 * 16 * 1024 + 9, 16 * 1024, {40000}, false},
                      LendReadCase{"MixedWithCopies", 4 * 64 * 1024 + 3, 64 * 1024, {1024, 333, 65536}, true},
                      LendReadCase{"EmptyBody", 0, 1 << 20, {1024}, false}),
    dl::test::RowName());

// The host not reading is no stall of the network: the paused time must not
// count. The timeouts run on the test's clock, which moves only once the host
// has stopped reading long enough to fill every buffer, so a slow machine
// cannot pass for a stalled server.
TEST_F(TransferTest, PausedByFullBufferIsNoStall)
{
    constexpr std::uint64_t kSize = 8u << 20;
    auto offset = std::make_shared<std::atomic<std::int64_t>>(0); // ms the test's clock is ahead
    auto reads = std::make_shared<std::atomic<int>>(0);
    const auto base = std::chrono::steady_clock::now();
    settings.clock = [offset, reads, base] {
        ++*reads;
        return base + std::chrono::milliseconds(offset->load());
    };
    settings.bufferBytes = k64K;
    settings.stallTimeout = 1s;
    auto stopped = std::make_shared<dl::test::Latch>();
    server.reply("/f", Reply{.generatedSize = kSize, .seed = 4, .clientStopsReading = stopped});
    auto t = start(server.url("/f"));
    waitForReply(*t, pump);
    auto first = getChunk(*t, 1000);
    ASSERT_EQ(first.size(), 1000u);
    ASSERT_TRUE(stopped->waitReached()) << "the server never had to wait for the client";
    *offset += 10000; // the host was busy elsewhere for ten timeouts
    // ... while the transfer looked at its clock a few times.
    const int seen = *reads;
    ASSERT_TRUE(dl::test::eventually([&] { return *reads >= seen + 3; })) << "the transfer never read its clock";

    const ReadResult rest = readAll(*t, 1 << 16);
    ASSERT_FALSE(rest.error) << *rest.error;
    EXPECT_TRUE(std::string(first.begin(), first.end()) + rest.body == generatedBytes(4, 0, kSize));
}

// --- Bodies that break off: the bytes that came, then an error ----------------

struct BrokenCase {
    const char* name;
    Reply reply;
    std::uint64_t offset; // where the served bytes start in the generated stream
    std::uint64_t arrives; // bytes the server sends before the break
    bool tls = false;
    std::chrono::milliseconds stallTimeout = 60s;
};

class BrokenBodies : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenBodies, DeliverWhatArrivedThenThrow)
{
    const auto& c = GetParam();
    TestServer server(TestServer::Options{.tls = c.tls});
    CountingPump pump;
    TransferSettings settings;
    settings.caFile = server.caFile();
    settings.stallTimeout = c.stallTimeout;
    settings.bufferBytes = 16 * 1024;
    server.reply("/f", c.reply);
    auto t = makeCurlTransfer(pump, settings);
    t->setUrl(wide(server.url("/f")));
    t->execute(u"GET", u"");
    EXPECT_FALSE(waitForReply(*t, pump).failure) << "the reply came: its body's failure is for the read to report";
    ASSERT_FALSE(t->getHeader().empty()) << "headers did arrive";

    const ReadResult r = readAll(*t, 1024);
    ASSERT_TRUE(r.error) << "a broken body read as complete (" << r.body.size() << " bytes)";
    EXPECT_FALSE(r.error->empty());
    EXPECT_TRUE(r.body == generatedBytes(9, c.offset, c.arrives))
        << "got " << r.body.size() << " of the " << c.arrives << " bytes that arrived";
    EXPECT_THROW(getChunk(*t, 1024), TransferError) << "the failure persists";
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, BrokenBodies,
    ::testing::Values(
        BrokenCase{"ClosedMidBody", Reply{.generatedSize = 10000, .seed = 9, .closeAfter = 4000}, 0, 4000},
        BrokenCase{"ClosedMidBodyTls", Reply{.generatedSize = 100000, .seed = 9, .closeAfter = 50000}, 0, 50000, true},
        BrokenCase{"PartialWithoutLengthEndsEarly",
                   Reply{.status = "HTTP/1.1 206 Partial Content",
                         .headers = {{"Content-Range", "bytes 1500-3999/4000"}},
                         .generatedSize = 2500,
                         .generatedOffset = 1500,
                         .seed = 9,
                         .contentLength = false,
                         .closeAfter = 1000},
                   1500, 1000},
        BrokenCase{"ChunkedWithoutLastChunk",
                   Reply{.generatedSize = 5000, .seed = 9, .chunked = true, .omitLastChunk = true}, 0, 5000},
        BrokenCase{"Stalled", Reply{.generatedSize = 10000, .seed = 9, .stallAfter = 3000}, 0, 3000, false, 300ms}),
    dl::test::RowName());

// --- Bodies whose end nothing shows --------------------------------------------

// The framing is libcurl's, not the header text's; and where it shows no
// end (a body only the closing connection ends, an HTTP/2 stream without a
// length, which a RST_STREAM with NO_ERROR ends as END_STREAM does), every
// byte that came is read, and then the read fails as for a broken body.
TEST(Transfer, OnlyALengthMetOrTheLastChunkEndsABodyWhole)
{
    const std::string body = generatedBytes(12, 0, 300000);
    const auto rawHead = [&](const std::string& head) {
        return Reply{.raw = head + "\r\nConnection: close\r\n\r\n" + body};
    };
    const std::string length = std::to_string(body.size());
    struct Case {
        const char* name;
        std::optional<Reply> http1;
        std::optional<Http2Reply> http2;
        BodyFraming framing;
        std::size_t arrives;
        bool whole;
    };
    // clang-format off
    const Case cases[] = {
        {"a length", Reply{.body = body}, {}, BodyFraming::Connection, body.size(), true},
        {"chunked", Reply{.body = body, .chunked = true}, {}, BodyFraming::Chunked, body.size(), true},
        {"closed", Reply{.body = body, .contentLength = false}, {}, BodyFraming::Connection, body.size(), false},
        {"a space before the colon", rawHead("HTTP/1.1 200 OK\r\nTransfer-Encoding : chunked"), {},
         BodyFraming::Connection, body.size(), false},
        {"an HTTP/2 status line", rawHead("HTTP/2 200"), {}, BodyFraming::Connection, body.size(), false},
        {"HTTP/2 with a length", {}, Http2Reply{.headers = {{"content-length", length}}, .body = body},
         BodyFraming::Stream, body.size(), true},
        {"HTTP/2 ended", {}, Http2Reply{.body = body}, BodyFraming::Stream, body.size(), false},
        {"HTTP/2 reset with NO_ERROR", {}, Http2Reply{.body = body, .resetAfter = 100000}, BodyFraming::Stream,
         100000, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        std::optional<Http2Server> h2;
        std::string url;
        if (c.http1) {
            server.reply("/f", *c.http1);
            url = server.url("/f");
        } else {
            url = h2.emplace(*c.http2).url("/f");
        }
        CountingPump pump;
        TransferSettings settings;
        settings.caFile = server.caFile();
        auto t = makeCurlTransfer(pump, settings);
        t->setUrl(wide(url));
        t->execute(u"GET", u"");
        ASSERT_FALSE(waitForReply(*t, pump).failure);
        EXPECT_EQ(t->bodyFraming(), c.framing);
        const ReadResult r = readAll(*t, 65536);
        EXPECT_TRUE(r.body == body.substr(0, c.arrives)) << r.body.size() << " bytes";
        EXPECT_EQ(!r.error, c.whole) << r.error.value_or("read whole");
        if (c.whole)
            EXPECT_NO_THROW(t->checkBodyComplete());
        else
            EXPECT_THROW(t->checkBodyComplete(), TransferError);
    }
}

// --- Requests that get no reply headers --------------------------------------

struct FailureCase {
    const char* name;
    bool tls;
    // Scripts the server, adjusts the settings, returns the address to fetch.
    std::function<std::string(TestServer&, TransferSettings&)> arrange;
};

class FailedRequests : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedRequests, EndWithoutHeadersAndReadThrows)
{
    const auto& c = GetParam();
    TestServer server(TestServer::Options{.tls = c.tls});
    CountingPump pump;
    TransferSettings settings;
    const std::string url = c.arrange(server, settings);
    auto t = makeCurlTransfer(pump, settings);
    t->setUrl(wide(url));
    try {
        t->execute(u"GET", u"");
    } catch (const TransferError&) {
        return; // reporting it right away is as good
    }
    const ReplyState reply = waitForReply(*t, pump);
    EXPECT_EQ(narrow(t->getHeader()), "");
    EXPECT_EQ(narrow(t->getHeader(u"Content-Length")), "");
    // The wait says why, as the read does; asked again, it says the same at once.
    ASSERT_TRUE(reply.failure) << "the wait ended without naming the failure";
    EXPECT_STRNE(reply.failure->what(), "");
    const ReplyState again = t->waitForReply(0);
    ASSERT_TRUE(again.failure);
    EXPECT_STREQ(again.failure->what(), reply.failure->what());
    try {
        getChunk(*t, 1024);
        ADD_FAILURE() << "a read of a request without a reply returned";
    } catch (const TransferError& e) {
        EXPECT_STREQ(e.what(), reply.failure->what());
        EXPECT_EQ(e.kind(), reply.failure->kind());
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Transfer, FailedRequests,
    ::testing::Values(
        FailureCase{"EmptyAddress", false, [](TestServer&, TransferSettings&) { return std::string(); }},
        FailureCase{"FileScheme", false, [](TestServer&, TransferSettings&) { return std::string("file:///etc/hostname"); }},
        FailureCase{"RedirectToFile", false,
                    [](TestServer& s, TransferSettings&) {
                        s.reply("/r", Reply{.status = "HTTP/1.1 302 Found",
                                            .headers = {{"Location", "file:///etc/hostname"}}});
                        return s.url("/r");
                    }},
        FailureCase{"TooManyRedirects", false,
                    [](TestServer& s, TransferSettings& settings) {
                        settings.maxRedirects = 2;
                        s.reply("/loop", Reply{.status = "HTTP/1.1 302 Found", .headers = {{"Location", "/loop"}}});
                        return s.url("/loop");
                    }},
        FailureCase{"NoHeadersInTime", false,
                    [](TestServer& s, TransferSettings& settings) {
                        settings.headerTimeout = 300ms;
                        s.reply("/slow", Reply{.stallBeforeHeaders = true});
                        return s.url("/slow");
                    }},
        FailureCase{"NotHttp", false,
                    [](TestServer& s, TransferSettings&) {
                        s.reply("/junk", Reply{.raw = std::string("\x01\x02garbage without a status line\r\n\r\n")});
                        return s.url("/junk");
                    }},
        FailureCase{"TlsWithSystemStore", true,
                    [](TestServer& s, TransferSettings&) {
                        s.reply("/f", Reply{.body = "secret"});
                        return s.url("/f");
                    }},
        FailureCase{"TlsWithOtherCa", true,
                    [](TestServer& s, TransferSettings& settings) {
                        settings.caFile = test::otherCaFile();
                        s.reply("/f", Reply{.body = "secret"});
                        return s.url("/f");
                    }}),
    dl::test::RowName());
// clang-format on

// --- Header text ---------------------------------------------------------------

TEST_F(TransferTest, RedirectsLeaveOnlyTheFinalReplysHeaders)
{
    server.reply(
        "/a", Reply{.status = "HTTP/1.1 302 Found", .headers = {{"Location", "/b"}, {"X-Hop", "a"}}, .body = "moved"});
    server.reply("/b", Reply{.status = "HTTP/1.1 301 Moved Permanently",
                             .headers = {{"Location", server.url("/c")}, {"X-Hop", "b"}}});
    server.reply("/c", Reply{.headers = {{"X-Final", "yes"}}, .body = "final body"});
    auto t = start(server.url("/a"));
    waitForReply(*t, pump);

    const std::string header = narrow(t->getHeader());
    EXPECT_EQ(header.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(header.find("302"), std::string::npos) << header;
    EXPECT_EQ(header.find("X-Hop"), std::string::npos) << header;
    EXPECT_EQ(narrow(t->getHeader(u"x-final")), "yes");
    EXPECT_EQ(narrow(t->getHeader(u"Location")), "");
    EXPECT_EQ(narrow(t->effectiveUrl()), server.url("/c"));
    const ReadResult r = readAll(*t, 4);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.body, "final body");
    EXPECT_EQ(server.requestCount(), 3u);
}

// A 206 without Content-Length is framed by its Content-Range alone: bytes
// past the range's last are no part of it, and its last byte ends the body,
// whether the server then closes or holds the connection.
TEST_F(TransferTest, ARangeReplyEndsAtItsRangesLastByte)
{
    const std::string range = generatedBytes(9, 1500, 2500);
    const std::string junk(1000, 'j');
    struct Case {
        const char* name;
        std::optional<std::uint64_t> stallAfter;
    } cases[] = {{"then closes", std::nullopt}, {"then holds the connection", 2500 + 500}};
    settings.stallTimeout = 1s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply("/r", Reply{.status = "HTTP/1.1 206 Partial Content",
                                 .headers = {{"Content-Range", "bytes 1500-3999/4000"}},
                                 .body = range + junk,
                                 .contentLength = false,
                                 .stallAfter = c.stallAfter});
        auto t = start(server.url("/r"));
        waitForReply(*t, pump);
        const ReadResult r = readAll(*t, 1024);
        EXPECT_FALSE(r.error) << *r.error;
        EXPECT_TRUE(r.body == range) << r.body.size();
        EXPECT_NO_THROW(t->checkBodyComplete());
        EXPECT_EQ(narrow(t->effectiveUrl()), server.url("/r"));
    }
}

TEST_F(TransferTest, HeaderTextKeepsTheServersBytes)
{
    server.reply(
        "/old",
        Reply{.status = "HTTP/1.0 200 OK",
              .headers = {{"X-Spaced", "   padded value \t"}, {"content-TYPE", "text/plain"}, {"X-Latin", "caf\xE9"}},
              .body = "ten bytes!"});
    // An interim 100 ahead of the real reply must not show.
    server.reply("/interim", Reply{.raw = std::string("HTTP/1.1 100 Continue\r\n\r\n"
                                                      "HTTP/1.1 200 Fine\r\nContent-Length: 2\r\n\r\nok")});

    auto t = start(server.url("/old"));
    waitForReply(*t, pump);
    const std::u16string header = t->getHeader();
    EXPECT_EQ(narrow(header).substr(0, 17), "HTTP/1.0 200 OK\r\n");
    EXPECT_NE(header.find(u"\r\ncontent-TYPE: text/plain\r\n"), std::u16string::npos) << narrow(header);
    EXPECT_EQ(narrow(t->getHeader(u"x-spaced")), "padded value");
    EXPECT_EQ(narrow(t->getHeader(u"Content-Type")), "text/plain");
    EXPECT_EQ(t->getHeader(u"X-Latin"), u"caf\u00E9");
    EXPECT_EQ(narrow(t->getHeader(u"X-Absent")), "");
    EXPECT_EQ(readAll(*t, 1024).body, "ten bytes!");

    t->setUrl(wide(server.url("/interim")));
    t->execute(u"GET", u"");
    waitForReply(*t, pump);
    EXPECT_EQ(narrow(t->getHeader()).substr(0, 18), "HTTP/1.1 200 Fine\r");
    EXPECT_EQ(narrow(t->getHeader()).find("100"), std::string::npos);
    EXPECT_EQ(readAll(*t, 1024).body, "ok");
}

// --- The request on the wire -----------------------------------------------------

TEST_F(TransferTest, RequestHeadersArriveAsGiven)
{
    server.resource("/r.bin", test::Resource{.generatedSize = 4000, .seed = 5, .etag = "\"v1\""});
    auto t = start(server.url("/r.bin"), "Range: bytes=1500-\r\nIf-Range: \"v1\"\r\n");
    waitForReply(*t, pump);

    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_NE(request.head.find("\r\nRange: bytes=1500-\r\nIf-Range: \"v1\"\r\n"), std::string::npos) << request.head;
    EXPECT_FALSE(request.header("Accept-Encoding")) << "bodies are counted as sent";

    EXPECT_EQ(narrow(t->getHeader()).substr(0, 12), "HTTP/1.1 206");
    EXPECT_EQ(narrow(t->getHeader(u"Content-Range")), "bytes 1500-3999/4000");
    const ReadResult r = readAll(*t, 1024);
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_TRUE(r.body == generatedBytes(5, 1500, 2500));
}

// libcurl holds the body to the rate the request was given: 256 KiB at 64
// KiB a second take more than three seconds (a buffer or two may come at
// once), where the loopback alone takes milliseconds. Only the least time is
// asserted, which no load on the machine can undercut.
TEST_F(TransferTest, TlsWithTheServersCa)
{
    TestServer tls(TestServer::Options{.tls = true});
    tls.reply("/f", Reply{.generatedSize = 200000, .seed = 6});
    settings.caFile = tls.caFile();
    auto t = start(tls.url("/f"));
    waitForReply(*t, pump);
    const ReadResult r = readAll(*t, 4096);
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_TRUE(r.body == generatedBytes(6, 0, 200000));
    ASSERT_EQ(tls.requestCount(), 1u);
    EXPECT_TRUE(tls.requests().front().tls);
}

// --- Waits that sleep until there is work --------------------------------------

// A pump that sleeps as a host's event loop does: on the transfer's
// descriptor and its own message queue (a pipe, one byte a message), with no
// limit but a long one. A wait that ends at that limit was never woken.
struct SleepingPump : MessagePump, ReadableWait {
    SleepingPump()
    {
        if (::pipe2(queue, O_NONBLOCK | O_CLOEXEC) != 0)
            ADD_FAILURE() << "no pipe";
    }
    ~SleepingPump() override
    {
        ::close(queue[0]);
        ::close(queue[1]);
    }
    void post() { [[maybe_unused]] const ssize_t n = ::write(queue[1], "m", 1); }
    void pumpMessages(int) override { dispatch(); }
    void pumpUntilReadable(int fd, int maxWaitMs) override
    {
        dispatch();
        pollfd p[2] = {{fd, POLLIN, 0}, {queue[0], POLLIN, 0}};
        if (::poll(p, 2, maxWaitMs < 0 ? 10000 : maxWaitMs) == 0 && maxWaitMs < 0)
            ++overslept;
        dispatch();
    }
    void dispatch()
    {
        char c;
        while (::read(queue[0], &c, 1) == 1) {
            ++dispatched;
            if (onMessage)
                onMessage();
        }
    }

    int queue[2] = {-1, -1};
    std::function<void()> onMessage;
    std::atomic<int> dispatched{0};
    int overslept = 0;
};

struct WakeCase {
    const char* name;
    Reply reply;
    int reads; // chunks of 1024 asked for at most
    std::uint64_t arrives; // body bytes the reads get
    bool fails; // the last read throws
    std::chrono::milliseconds stallTimeout = 60s;
};

class WaitingReads : public ::testing::TestWithParam<WakeCase> {};

// Each way a waiting read has work ends its sleep: nothing but the worker's
// signal wakes this pump.
TEST_P(WaitingReads, WakeWhenThereIsWork)
{
    const auto& c = GetParam();
    TestServer server;
    SleepingPump pump;
    TransferSettings settings;
    settings.stallTimeout = c.stallTimeout;
    // The body waits until the read sleeps: the first dispatch comes from its first wait.
    Reply reply = c.reply;
    reply.holdBody = std::make_shared<test::Latch>();
    server.reply("/f", reply);
    auto t = makeCurlTransfer(pump, settings);
    t->setUrl(wide(server.url("/f")));
    t->execute(u"GET", u"");
    waitForReply(*t, pump);
    pump.onMessage = [&] { reply.holdBody->open(); };
    pump.post();
    std::string got;
    bool failed = false;
    try {
        for (int i = 0; i < c.reads; ++i) {
            const auto part = getChunk(*t, 1024);
            if (part.empty())
                break;
            got.append(part.begin(), part.end());
        }
    } catch (const TransferError&) {
        failed = true;
    }
    EXPECT_EQ(pump.overslept, 0) << "a read slept on with work to do";
    EXPECT_EQ(failed, c.fails);
    EXPECT_TRUE(got == generatedBytes(c.reply.seed, 0, c.arrives)) << got.size() << " of " << c.arrives << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, WaitingReads,
    ::testing::Values(
        // Two whole chunks of a body that then stops: the deadline with a chunk in.
        WakeCase{"AChunkIsInAndTheBodyGoesOn", Reply{.generatedSize = 10000, .seed = 5, .stallAfter = 3000}, 2, 2048,
                 false},
        WakeCase{"TheBodyEndsShortOfTheChunk", Reply{.generatedSize = 100, .seed = 5}, 3, 100, false},
        WakeCase{"TheBodyBreaksOff", Reply{.generatedSize = 1000, .seed = 5, .closeAfter = 100}, 3, 100, true},
        WakeCase{"TheServerStalls", Reply{.generatedSize = 1000, .seed = 5, .stallAfter = 100}, 3, 100, true, 300ms}),
    dl::test::RowName());

// While a read sleeps, a message that comes is dispatched at once, and the
// read sleeps on; a handler's interrupt ends it with what is in, and the rest
// follows.
TEST(WaitingRead, DispatchesMessagesAsTheyComeAndEndsAtAnInterrupt)
{
    TestServer server;
    SleepingPump pump;
    auto held = std::make_shared<test::Latch>();
    server.reply("/f", Reply{.generatedSize = 5000, .seed = 6, .holdBody = held, .holdBodyAt = 100});
    auto t = makeCurlTransfer(pump, TransferSettings{});
    t->setUrl(wide(server.url("/f")));
    t->execute(u"GET", u"");
    waitForReply(*t, pump);

    pump.onMessage = [&] {
        if (pump.dispatched == 2)
            t->interruptRead();
    };
    std::atomic<bool> firstSeen{false};
    std::thread host([&] {
        if (!held->waitReached())
            return;
        pump.post();
        firstSeen = test::eventually([&] { return pump.dispatched == 1; });
        pump.post();
    });
    const auto first = getChunk(*t, 1024);
    host.join();
    EXPECT_TRUE(firstSeen) << "a message waited for the read";
    EXPECT_EQ(pump.dispatched, 2);
    ASSERT_LE(first.size(), 100u) << "more than the server sent";
    held->open();
    const ReadResult rest = readAll(*t, 1024);
    ASSERT_FALSE(rest.error) << *rest.error;
    EXPECT_TRUE(std::string(first.begin(), first.end()) + rest.body == generatedBytes(6, 0, 5000));
    EXPECT_EQ(pump.overslept, 0);
}

// --- Host interplay: pump, cancel, replacing and dropping requests ---------------

TEST_F(TransferTest, WaitingPumpsAndCancelFromThePumpEndsTheRead)
{
    server.reply("/slow", Reply{.generatedSize = 8192, .seed = 2, .bodyDelayPerKiB = 30ms});
    auto t = start(server.url("/slow"));
    waitForReply(*t, pump);
    const int before = pump.calls;
    auto whole = getChunk(*t, 8192);
    EXPECT_TRUE(std::string(whole.begin(), whole.end()) == generatedBytes(2, 0, 8192));
    EXPECT_GT(pump.calls, before) << "a read that waits for the network must pump";

    server.reply("/stall", Reply{.generatedSize = 8192, .seed = 2, .stallAfter = 100});
    t->setUrl(wide(server.url("/stall")));
    t->execute(u"GET", u"");
    waitForReply(*t, pump);
    pump.onPump = [&] { t->cancel(); };
    EXPECT_THROW(getChunk(*t, 8192), TransferError);
    pump.onPump = nullptr;
    EXPECT_FALSE(t->stillExecuting());
    EXPECT_EQ(narrow(t->getHeader()), "");
    EXPECT_THROW(getChunk(*t, 10), TransferError) << "no request is open any more";
    t->cancel(); // twice is harmless
}

// An interrupted read hands out what it has and no more; the body stays
// readable from there, without a gap, and a later read is not interrupted.
TEST_F(TransferTest, AnInterruptedReadReturnsWhatItHasAndTheRestFollows)
{
    Reply trickle{.generatedSize = 12, .seed = 3};
    trickle.bodyDelayPerByte = 20ms;
    server.reply("/t", trickle);
    auto t = start(server.url("/t"));
    waitForReply(*t, pump);
    std::string got;
    pump.onPump = [&] { t->interruptRead(); };
    for (int i = 0; i < 1000 && got.empty(); ++i) {
        const auto part = getChunk(*t, 1024);
        got.append(part.begin(), part.end());
    }
    pump.onPump = nullptr;
    ASSERT_FALSE(got.empty()) << "a thousand interrupted reads and not one byte";
    EXPECT_LT(got.size(), 12u);
    const ReadResult rest = readAll(*t, 1024);
    EXPECT_FALSE(rest.error) << *rest.error;
    EXPECT_TRUE(got + rest.body == generatedBytes(3, 0, 12));
}

TEST_F(TransferTest, SetUrlKeepsTheUnreadReplyAndExecuteReplacesIt)
{
    server.reply("/first", Reply{.generatedSize = 1 << 20, .seed = 11, .stallAfter = 50000});
    server.reply("/second", Reply{.body = "second"});
    settings.bufferBytes = 16 * 1024;
    auto t = start(server.url("/first"));
    waitForReply(*t, pump);
    t->setUrl(wide(server.url("/second")));
    auto part = getChunk(*t, 20000);
    EXPECT_TRUE(std::string(part.begin(), part.end()) == generatedBytes(11, 0, 20000));

    t->execute(u"GET", u""); // drops the stalled first reply
    waitForReply(*t, pump);
    EXPECT_EQ(narrow(t->getHeader(u"Content-Length")), "6");
    EXPECT_EQ(readAll(*t, 1024).body, "second");

    // Dropped with a body stalled mid-way: the destructor must not hang.
    t->setUrl(wide(server.url("/first")));
    t->execute(u"GET", u"");
    waitForReply(*t, pump);
    t.reset();
}

TEST_F(TransferTest, NothingOpen)
{
    auto t = makeCurlTransfer(pump, settings);
    EXPECT_FALSE(t->stillExecuting());
    EXPECT_EQ(narrow(t->getHeader()), "");
    EXPECT_THROW(getChunk(*t, 1024), TransferError);
    t->cancel();
}

} // namespace
} // namespace dl
