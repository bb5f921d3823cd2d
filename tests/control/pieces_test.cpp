// The arithmetic of a file in pieces: which bytes are proven, how the gaps are
// cut for the connections, and which records are read back.
#include "control/PieceDownload.h"
#include "control/PieceRecord.h"

#include <gmock/gmock.h>

using namespace dl::pieces;
using ::testing::ElementsAreArray;

namespace {

constexpr std::int64_t M = kLeastPiece;

} // namespace

TEST(Pieces, ProvenRangesMergeAndLeaveTheirGaps)
{
    struct {
        std::vector<Range> added;
        std::vector<Range> proven, gapsOf100;
        std::int64_t prefix;
    } cases[] = {
        {{}, {}, {{0, 100}}, 0},
        {{{10, 20}, {30, 40}}, {{10, 20}, {30, 40}}, {{0, 10}, {20, 30}, {40, 100}}, 0},
        {{{30, 40}, {10, 20}, {20, 30}}, {{10, 40}}, {{0, 10}, {40, 100}}, 0}, // touching ones merge
        {{{0, 5}, {50, 60}, {3, 55}}, {{0, 60}}, {{60, 100}}, 60}, // one spanning several
        {{{0, 100}, {20, 30}}, {{0, 100}}, {}, 100},
        {{{5, 5}}, {}, {{0, 100}}, 0}, // an empty range adds nothing
    };
    for (const auto& c : cases) {
        Proven p;
        for (const Range& r : c.added)
            p.add(r);
        EXPECT_THAT(p.ranges(), ElementsAreArray(c.proven));
        EXPECT_THAT(p.gaps(100), ElementsAreArray(c.gapsOf100));
        EXPECT_EQ(p.prefix(), c.prefix);
    }
    const Proven p({{10, 20}, {30, 40}});
    bool proven = true;
    EXPECT_EQ(p.runFrom(0, 100, proven), 10);
    EXPECT_FALSE(proven);
    EXPECT_EQ(p.runFrom(15, 100, proven), 5);
    EXPECT_TRUE(proven);
    EXPECT_EQ(p.runFrom(20, 35, proven), 10);
    EXPECT_FALSE(proven);
    EXPECT_EQ(p.runFrom(40, 100, proven), 60);
    EXPECT_FALSE(proven);
}

// A range whose write failed leaves the record and the prefix: what it cut
// from a merged range, and nothing else.
TEST(Pieces, ARangeTakenBackLeavesWhatWasProvenAroundIt)
{
    struct {
        std::vector<Range> proven;
        Range removed;
        std::vector<Range> left;
        std::int64_t prefix;
    } cases[] = {
        {{{0, 100}}, {40, 60}, {{0, 40}, {60, 100}}, 40}, // out of the middle of a merged one
        {{{0, 100}}, {0, 100}, {}, 0},
        {{{0, 10}, {20, 30}, {40, 50}}, {5, 45}, {{0, 5}, {45, 50}}, 5}, // across several
        {{{0, 10}, {20, 30}}, {10, 20}, {{0, 10}, {20, 30}}, 10}, // a gap: nothing changes
        {{{0, 10}}, {3, 3}, {{0, 10}}, 10}, // an empty range takes nothing
        {{{10, 20}}, {0, 15}, {{15, 20}}, 0},
    };
    for (const auto& c : cases) {
        Proven p(c.proven);
        p.remove(c.removed);
        EXPECT_THAT(p.ranges(), ElementsAreArray(c.left));
        EXPECT_EQ(p.prefix(), c.prefix);
    }
}

TEST(Pieces, GapsAreCutForTheConnectionsButNotBelowTheLeastPiece)
{
    struct {
        std::vector<Range> gaps;
        std::int32_t connections;
        std::vector<Range> planned;
    } cases[] = {
        {{{0, 4 * M}}, 4, {{0, M}, {M, 2 * M}, {2 * M, 3 * M}, {3 * M, 4 * M}}},
        {{{0, 4 * M}}, 1, {{0, 4 * M}}},
        {{{0, 3 * M - 1}}, 4, {{0, (3 * M - 1) / 2}, {(3 * M - 1) / 2, 3 * M - 1}}}, // pieces of 1 MiB at least
        {{{0, 2 * M - 1}}, 8, {{0, 2 * M - 1}}},
        // The largest gap is cut first; the others stay as they are.
        {{{0, M / 2}, {M, 5 * M}}, 3, {{0, M / 2}, {M, 3 * M}, {3 * M, 5 * M}}},
        // More gaps than connections: all of them, in order, for the connections to take in turn.
        {{{0, 1}, {2, 3}, {4, 5}}, 2, {{0, 1}, {2, 3}, {4, 5}}},
    };
    for (const auto& c : cases)
        EXPECT_THAT(planPieces(c.gaps, c.connections), ElementsAreArray(c.planned));
}

TEST(Pieces, ARecordReadsBackOnlyWhole)
{
    const Record r{{5000, u"\"v1\""}, {{0, 1000}, {2000, 3000}}};
    const std::string text = recordText(r, "64:1234");
    std::string identity;
    const auto back = parseRecord(text, identity);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(identity, "64:1234");
    EXPECT_EQ(back->version.length, 5000);
    EXPECT_EQ(back->version.validator, u"\"v1\"");
    EXPECT_THAT(back->proven, ElementsAreArray(r.proven));

    const std::string refused[] = {
        text.substr(0, text.size() - 1), // cut short
        "Downloader pieces 2" + text.substr(text.find('\n')), // another format
        recordText({{5000, u"\"v1\""}, {{2000, 3000}, {0, 1000}}}, "64:1234"), // out of order
        recordText({{5000, u"\"v1\""}, {{4000, 6000}}}, "64:1234"), // past the file's end
        recordText({{5000, u"\"v1\""}, {{100, 100}}}, "64:1234"), // an empty range
        recordText({{5000, u""}, {{0, 1}}}, "64:1234"), // no validator
        text + "12 x\n",
    };
    for (const std::string& t : refused)
        EXPECT_FALSE(parseRecord(t, identity).has_value()) << t;
}
