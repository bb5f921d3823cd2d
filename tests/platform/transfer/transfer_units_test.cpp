// The transfer's ring buffer and its header assembly, without a server.
#include "platform/transfer/ByteRing.h"
#include "platform/transfer/HeaderAssembly.h"
#include "platform/transfer/ReplyHeaders.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace dl::transfer_detail;

namespace {

using dl::test::PrintTo;

std::vector<std::uint8_t> bytes(std::uint8_t from, std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(from + i);
    return v;
}

// One step: write `write` bytes (numbered on from the last written), then
// take up to `take`; the bytes taken must continue the ones taken before.
struct RingStep {
    std::size_t write, take;
    std::size_t buffered; // after the step
    std::size_t capacity; // after the step
};

struct RingCase {
    const char* name;
    std::size_t limit;
    std::vector<RingStep> steps;
};

class RingTable : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingTable, HandsOutEveryByteOnceInOrder)
{
    ByteRing ring;
    std::uint8_t nextIn = 0, nextOut = 0;
    for (const RingStep& s : GetParam().steps) {
        const auto in = bytes(nextIn, s.write);
        ring.write(in.data(), in.size(), GetParam().limit);
        nextIn = static_cast<std::uint8_t>(nextIn + s.write);
        std::vector<std::uint8_t> out{0xEE}; // taken bytes go after what is there
        ring.take(out, s.take);
        ASSERT_EQ(out.front(), 0xEE);
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 1, out.end()), bytes(nextOut, out.size() - 1));
        nextOut = static_cast<std::uint8_t>(nextOut + out.size() - 1);
        EXPECT_EQ(ring.buffered(), s.buffered);
        EXPECT_EQ(ring.capacity(), s.capacity);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ring, RingTable,
    ::testing::Values(
        RingCase{"EmptyTakesNothingAndAllocatesNothing", 8, {{0, 5, 0, 0}}},
        RingCase{"MadeOnceAtItsLimit", 8, {{3, 0, 3, 8}, {3, 6, 0, 8}, {8, 8, 0, 8}}},
        RingCase{"WrapsAroundTheEnd", 8, {{6, 4, 2, 8}, {5, 0, 7, 8}, {0, 7, 0, 8}}},
        RingCase{"TakesNoMoreThanAsked", 8, {{7, 2, 5, 8}, {0, 2, 3, 8}, {0, 9, 0, 8}}},
        RingCase{"OnePieceLargerThanTheLimitGrowsIt", 4, {{3, 2, 1, 4}, {6, 0, 7, 7}, {0, 7, 0, 7}}},
        RingCase{"GrowingWhileWrappedKeepsTheOrder", 4, {{3, 2, 1, 4}, {2, 0, 3, 4}, {4, 0, 7, 7}, {0, 7, 0, 7}}}),
    dl::test::RowName());

// Lent bytes: a view of the front stays as it was while the writer fills the
// rest of the ring, up to its limit, and the room is reused only once dropped.
struct LendCase {
    const char* name;
    std::size_t limit;
    std::size_t before; // written first (numbered from 0)
    std::size_t skip; // taken away before the view
    std::size_t viewed; // asked of front()
    std::size_t visible; // what front() gives: up to the ring's end
};

class LendTable : public ::testing::TestWithParam<LendCase> {};

TEST_P(LendTable, AViewStaysUntilDroppedAndTheRoomIsReusedAfter)
{
    const LendCase& c = GetParam();
    ByteRing ring;
    const auto first = bytes(0, c.before);
    ring.write(first.data(), first.size(), c.limit);
    std::vector<std::uint8_t> skipped;
    ring.take(skipped, c.skip);
    const auto view = ring.front(c.viewed);
    ASSERT_EQ(view.size(), c.visible);
    const std::vector<std::uint8_t> seen(view.begin(), view.end());
    EXPECT_EQ(seen, bytes(static_cast<std::uint8_t>(c.skip), c.visible));
    // The writer fills every byte it may, in two steps as the transfer's worker does.
    std::uint8_t next = static_cast<std::uint8_t>(c.before);
    while (ring.buffered() < ring.capacity()) {
        const std::size_t n = std::min<std::size_t>(3, ring.capacity() - ring.buffered());
        const auto more = bytes(next, n);
        const ByteRing::Room room = ring.reserve(n, c.limit);
        ASSERT_EQ(room.first.size() + room.second.size(), n);
        std::copy(more.begin(), more.begin() + static_cast<std::ptrdiff_t>(room.first.size()), room.first.begin());
        std::copy(more.begin() + static_cast<std::ptrdiff_t>(room.first.size()), more.end(), room.second.begin());
        ring.commit(n);
        next = static_cast<std::uint8_t>(next + n);
    }
    EXPECT_EQ(ring.capacity(), c.limit) << "the ring grew under the view";
    EXPECT_EQ(std::vector<std::uint8_t>(view.begin(), view.end()), seen) << "the view was written over";
    // Dropped: the room is the writer's again, and the bytes after the view follow on.
    ring.drop(view.size());
    const auto last = bytes(next, view.size());
    ring.write(last.data(), last.size(), c.limit);
    std::vector<std::uint8_t> rest;
    ring.take(rest, ring.buffered());
    EXPECT_EQ(rest, bytes(static_cast<std::uint8_t>(c.skip + c.visible), rest.size()));
}

INSTANTIATE_TEST_SUITE_P(Ring, LendTable,
                         ::testing::Values(LendCase{"FromTheStart", 16, 8, 0, 4, 4},
                                           LendCase{"AllThatIsBuffered", 16, 5, 0, 99, 5},
                                           LendCase{"AfterSomeWereTaken", 16, 12, 5, 6, 6},
                                           LendCase{"StopsAtTheRingsEnd", 16, 16, 12, 8, 4},
                                           LendCase{"OneByte", 2, 1, 0, 1, 1}),
                         dl::test::RowName());

TEST(Ring, ReservedRoomWrapsInTwoPartsAndNothingIsBufferedBeforeTheCommit)
{
    ByteRing ring;
    const auto six = bytes(0, 6);
    ring.write(six.data(), six.size(), 8);
    std::vector<std::uint8_t> out;
    ring.take(out, 4);
    const ByteRing::Room room = ring.reserve(5, 8); // 2 at the end, 3 from the start
    EXPECT_EQ(room.first.size(), 2u);
    EXPECT_EQ(room.second.size(), 3u);
    EXPECT_EQ(ring.buffered(), 2u);
    const auto five = bytes(6, 5);
    std::copy(five.begin(), five.begin() + 2, room.first.begin());
    std::copy(five.begin() + 2, five.end(), room.second.begin());
    ring.commit(5);
    out.clear();
    ring.take(out, 99);
    EXPECT_EQ(out, bytes(4, 7));
}

// Header lines as libcurl hands them over, and the block that is final.
struct HeaderCase {
    const char* name;
    std::vector<std::string> lines;
    int finalAfter; // index of the line that made the block final; -1: none did
    std::string block; // takeBlock() then
    int status;
    bool followed;
    std::string location;
};

class HeaderTable : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTable, AssemblesTheFinalReplysBlock)
{
    const HeaderCase& c = GetParam();
    HeaderAssembly h;
    int finalAt = -1;
    for (std::size_t i = 0; i < c.lines.size(); ++i)
        if (h.addLine(c.lines[i]) && finalAt < 0)
            finalAt = static_cast<int>(i);
    EXPECT_EQ(finalAt, c.finalAfter);
    EXPECT_EQ(h.status(), c.status);
    EXPECT_EQ(h.followed(), c.followed);
    EXPECT_EQ(h.location(), c.location);
    EXPECT_EQ(h.takeBlock(), c.block);
    EXPECT_EQ(h.takeBlock(), "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderTable,
    ::testing::Values(
        HeaderCase{"AnOk", {"HTTP/1.1 200 OK", "Content-Length: 3", ""}, 2,
                   "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", 200, false, ""},
        HeaderCase{"AnInterimReplyGivesWay", {"HTTP/1.1 100 Continue", "", "HTTP/1.1 206 Partial", "A: b", ""}, 4,
                   "HTTP/1.1 206 Partial\r\nA: b\r\n\r\n", 206, false, ""},
        HeaderCase{"AFollowedRedirectGivesWay",
                   {"HTTP/1.1 302 Found", "location:   /there", "", "HTTP/1.1 200 OK", ""}, 4,
                   "HTTP/1.1 200 OK\r\n\r\n", 200, true, "/there"},
        HeaderCase{"ARedirectWithoutLocationIsFinal", {"HTTP/1.1 301 Moved", "Location:  ", ""}, 2,
                   "HTTP/1.1 301 Moved\r\nLocation:  \r\n\r\n", 301, false, ""},
        HeaderCase{"LinesBeforeAStatusLineAreDropped", {"junk", "HTTP/1.1 404 Not Found", ""}, 2,
                   "HTTP/1.1 404 Not Found\r\n\r\n", 404, false, ""},
        HeaderCase{"AnUnendedBlockIsNotFinal", {"HTTP/1.1 200 OK", "X: y"}, -1, "HTTP/1.1 200 OK\r\nX: y\r\n", 200,
                   false, ""},
        // HTTP/2 has no reason phrase: libcurl hands over "HTTP/2 200 ".
        HeaderCase{"AnHttp2StatusLine", {"HTTP/2 200 ", "content-length: 3", ""}, 2,
                   "HTTP/2 200 \r\ncontent-length: 3\r\n\r\n", 200, false, ""},
        HeaderCase{"AnHttp2RedirectGivesWay", {"HTTP/2 302 ", "location: /there", "", "HTTP/2 404 ", ""}, 4,
                   "HTTP/2 404 \r\n\r\n", 404, true, "/there"}),
    dl::test::RowName());
// clang-format on

// libcurl 7.88's own reading of a header line, which alone decides whether
// it decodes the chunked coding (and so whether the last chunk ends the body).
TEST(ChunkedDecoding, IsTurnedOnAsLibcurlReadsTheHeaderLine)
{
    struct Case {
        const char* line;
        int status;
        bool chunked;
    } cases[] = {
        {"Transfer-Encoding: chunked", 200, true},
        {"transfer-encoding:Chunked", 200, true},
        {"Transfer-Encoding: gzip, chunked", 200, true},
        {"Transfer-Encoding: chunked, gzip", 200, true}, // libcurl takes it wherever it stands
        {"Transfer-Encoding:  ,chunked  ", 200, true},
        {"Transfer-Encoding : chunked", 200, false}, // no header to libcurl
        {" Transfer-Encoding: chunked", 200, false},
        {"Transfer-Encoding: identity,", 200, false}, // a folded line's first part
        {" chunked", 200, false}, // and its continuation
        {"Transfer-Encoding: chunkedx", 200, false},
        {"Transfer-Encoding: chunked;q=1", 200, false},
        {"X-Transfer-Encoding: chunked", 200, false},
        {"Transfer-Encoding: chunked", 204, false},
        {"Transfer-Encoding: chunked", 304, false},
        {"Transfer-Encoding: chunked", 101, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(turnsOnChunkedDecoding(c.line, c.status), c.chunked) << c.line << " (" << c.status << ")";

    // Of the block now arriving: a redirect's coding is not the final reply's.
    HeaderAssembly h;
    for (const char* line : {"HTTP/1.1 302 Found", "Transfer-Encoding: chunked", "Location: /b", ""})
        h.addLine(line);
    EXPECT_FALSE(h.chunked());
    h.addLine("HTTP/1.1 200 OK");
    h.addLine("Transfer-Encoding: chunked");
    EXPECT_TRUE(h.chunked());
}

} // namespace
