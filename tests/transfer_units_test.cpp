// The transfer's ring buffer and its header assembly, without a server.
#include "platform/transfer/ByteRing.h"
#include "platform/transfer/HeaderAssembly.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace dl::transfer_detail;

namespace {

// The cast wraps past 255, so bytes(254, 3) gives 254, 255, 0. The ring test builds both its input
// and its expected output here, so the two wrap alike.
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
    // With the capacity this pins down how many bytes the take removed, which the comparison of
    // contents alone leaves open.
    std::size_t buffered; // after the step
    std::size_t capacity; // after the step
};

struct RingCase {
    // Becomes the suffix of the test's name, so it must be unique in its table and hold only
    // letters, digits and underscores.
    const char* name;
    std::size_t limit;
    std::vector<RingStep> steps;
};

class RingTable : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingTable, HandsOutEveryByteOnceInOrder)
{
    // One ring lives through all steps of a row, so each step starts from the read position and
    // contents the last one left.
    ByteRing ring;
    std::uint8_t nextIn = 0, nextOut = 0;
    for (const RingStep& s : GetParam().steps) {
        const auto in = bytes(nextIn, s.write);
        ring.write(in.data(), in.size(), GetParam().limit);
        nextIn = static_cast<std::uint8_t>(nextIn + s.write);
        std::vector<std::uint8_t> out{0xEE}; // taken bytes go after what is there
        ring.take(out, s.take);
        ASSERT_EQ(out.front(), 0xEE);
        // The expected length comes from what was taken, so a take that yields nothing compares
        // two empty vectors here.
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 1, out.end()), bytes(nextOut, out.size() - 1));
        // Advances by the bytes really taken, not by s.take: a step that asks for 9 with 3 left
        // moves on by 3.
        nextOut = static_cast<std::uint8_t>(nextOut + out.size() - 1);
        EXPECT_EQ(ring.buffered(), s.buffered);
        EXPECT_EQ(ring.capacity(), s.capacity);
    }
}

// In the last row step one leaves byte 2, step two adds 3 and 4 around the end of the four places,
// and step three adds 5 to 8. That makes seven bytes, so the capacity goes from 4 to 7 and the
// take must give 2 to 8 in order.
INSTANTIATE_TEST_SUITE_P(
    Ring, RingTable,
    ::testing::Values(
        RingCase{"EmptyTakesNothingAndAllocatesNothing", 8, {{0, 5, 0, 0}}},
        RingCase{"MadeOnceAtItsLimit", 8, {{3, 0, 3, 8}, {3, 6, 0, 8}, {8, 8, 0, 8}}},
        RingCase{"WrapsAroundTheEnd", 8, {{6, 4, 2, 8}, {5, 0, 7, 8}, {0, 7, 0, 8}}},
        RingCase{"TakesNoMoreThanAsked", 8, {{7, 2, 5, 8}, {0, 2, 3, 8}, {0, 9, 0, 8}}},
        RingCase{"OnePieceLargerThanTheLimitGrowsIt", 4, {{3, 2, 1, 4}, {6, 0, 7, 7}, {0, 7, 0, 7}}},
        RingCase{"GrowingWhileWrappedKeepsTheOrder", 4, {{3, 2, 1, 4}, {2, 0, 3, 4}, {4, 0, 7, 7}, {0, 7, 0, 7}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Header lines as libcurl hands them over, and the block that is final.
struct HeaderCase {
    const char* name;
    std::vector<std::string> lines;
    int finalAfter; // index of the line that made the block final; -1: none did
    std::string block; // takeBlock() then
    int status;
    // Stays true after the redirect's own block has been replaced by the next reply's.
    bool followed;
    // The value without its leading spaces; the header's name matches in lower case too. Blank
    // after trimming means there is nothing to follow, so that 301 is final.
    std::string location;
};

class HeaderTable : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTable, AssemblesTheFinalReplysBlock)
{
    const HeaderCase& c = GetParam();
    HeaderAssembly h;
    int finalAt = -1;
    // addLine stands first in the condition so that every line is fed in, even after a final
    // block; only the first final index is kept.
    for (std::size_t i = 0; i < c.lines.size(); ++i)
        if (h.addLine(c.lines[i]) && finalAt < 0)
            finalAt = static_cast<int>(i);
    EXPECT_EQ(finalAt, c.finalAfter);
    EXPECT_EQ(h.status(), c.status);
    EXPECT_EQ(h.followed(), c.followed);
    EXPECT_EQ(h.location(), c.location);
    // Taking the block empties it, so the second call must return an empty string.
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
                   false, ""}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
