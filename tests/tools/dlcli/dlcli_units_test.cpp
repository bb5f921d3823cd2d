// dlcli's rules as plain functions: the rate's spellings, the exit status of
// several downloads, address lists and the headers it refuses.
#include "tools/dlcli/CommandLine.h"

#include <gmock/gmock.h>

using namespace dl::cli;
using ::testing::HasSubstr;

TEST(DlcliRules, RatesAreReadAsWgetAndCurlSpellThem)
{
    struct {
        const char* text;
        std::optional<std::int64_t> bytes;
    } cases[] = {
        {"500k", 512000},
        {"500K", 512000},
        {"2m", 2097152},
        {"1.5M", 1572864},
        {"1g", 1073741824},
        {"20000", 20000},
        {"0", 0}, // no limit, as both take it
        {"0.5", 1},
        {"", std::nullopt},
        {"k", std::nullopt},
        {"2mb", std::nullopt},
        {"-1k", std::nullopt},
        {"1e3", std::nullopt},
        {"0.1", std::nullopt}, // below a byte a second
        {".5k", std::nullopt},
        {"99999999999999999999g", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rateValue(c.text), c.bytes) << "'" << c.text << "'";
}

// Of the statuses other than 0 and 1 the lowest wins, then 1, then 0; in
// whichever order they come.
TEST(DlcliRules, SeveralStatusesCombineAsWgetsDo)
{
    struct {
        std::vector<int> statuses;
        int combined;
    } cases[] = {
        {{0, 0}, 0}, {{0, 1}, 1}, {{1, 0}, 1},    {{8, 4}, 4},    {{4, 8}, 4},
        {{1, 8}, 8}, {{8, 1}, 8}, {{3, 0, 5}, 3}, {{5, 1, 2}, 2}, {{0, 8, 1, 0}, 8},
    };
    for (const auto& c : cases) {
        int status = 0;
        for (const int s : c.statuses)
            status = combinedExitStatus(status, s);
        EXPECT_EQ(status, c.combined) << ::testing::PrintToString(c.statuses);
    }
}

TEST(DlcliRules, AddressListsSkipBlanksAndCommentsAndNameABadLine)
{
    AddressList list = addressesFromText("# list\n\n  http://a/x  \r\n\t#http://no/\nhttps://b/y", "L");
    EXPECT_EQ(list.error, "");
    EXPECT_EQ(list.addresses, (std::vector<std::string>{"http://a/x", "https://b/y"}));
    list = addressesFromText("http://a/x\nb/y\n", "L");
    EXPECT_EQ(list.error, "L line 2: 'b/y' is not an address (scheme://...)");
    list = addressesFromText(std::string("http://a/\0x\n", 12), "L");
    EXPECT_THAT(list.error, HasSubstr("L line 1: "));
    EXPECT_EQ(addressesFromText("\n# none\n", "L").error, "no address in L");
}

// A header's value is never named: it may be a password.
TEST(DlcliRules, HeadersTheControlWouldRefuseAreNamedWithoutTheirValue)
{
    struct {
        const char* header;
        const char* problem; // a part of it; empty: taken
    } cases[] = {
        {"X-A: 1", ""},
        {"X-Empty:", ""},
        {"Accept-Language: caf\xC3\xA9", ""}, // Latin-1 once read as UTF-8
        {"Authorization: Bearer s3cret\r", "holds a line break"},
        {"HOST: s3cret", "names Host, which dlcli sets itself"},
        {"if-range: s3cret", "names If-Range"},
        {"Cookie: s3cret", "goes in --load-cookies"},
        {"X Bad: s3cret", "needs 'Name: value'"},
        {": s3cret", "needs 'Name: value'"},
        {"X-A: s3cret\x01", "X-A holds a character a header cannot carry"},
        {"X-A: \xE2\x82\xACs3cret", "X-A holds a character a header cannot carry"},
    };
    for (const auto& c : cases) {
        const std::string problem = headerProblem(c.header);
        if (!*c.problem) {
            EXPECT_EQ(problem, "") << c.header;
            continue;
        }
        EXPECT_THAT(problem, HasSubstr(c.problem)) << c.header;
        EXPECT_THAT(problem, ::testing::Not(HasSubstr("s3cret")));
    }
}
