// The ASCII and HTTP helpers, narrow and UTF-16 alike.
#include "platform/runtime/AsciiHttp.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace dl;

namespace {

using dl::test::PrintTo;

// Tables of text and expected result drive the number, range and address helpers, and a plain test
// covers trimming and case. Each table row is run twice, once on its narrow text and once on the
// same text widened here, so both forms must give one answer. Widening copies byte by byte without
// decoding, which holds only while the rows stay ASCII: a UTF-8 letter would become two units.
std::u16string wide(std::string_view s) { return std::u16string(s.begin(), s.end()); }

struct NumberCase {
    const char* name;
    const char* text;
    // Empty where the text must be refused, which keeps a refusal apart from the number 0.
    std::optional<std::uint64_t> value;
};

class NumberTable : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTable, ReadsTheWholeTextOrNothing)
{
    const NumberCase& c = GetParam();
    EXPECT_EQ(ascii::parseUnsigned(std::string_view(c.text)), c.value) << c.text;
    // The widened string is a temporary that lives until the comparison ends, so the view into it
    // stays valid.
    EXPECT_EQ(ascii::parseUnsigned(std::u16string_view(wide(c.text))), c.value) << c.text;
}

// The limit is 2^64 - 1: one more must be refused, not wrap round to 0. Blanks at the ends, line
// ends included, are dropped, yet one between digits refuses the text.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberTable,
    ::testing::Values(NumberCase{"Zero", "0", 0}, NumberCase{"BlanksAround", " \t42\r\n", 42},
                      NumberCase{"Largest", "18446744073709551615", 18446744073709551615u},
                      NumberCase{"OneAboveTheLargest", "18446744073709551616", std::nullopt},
                      NumberCase{"Empty", "", std::nullopt}, NumberCase{"BlankAlone", " ", std::nullopt},
                      NumberCase{"PlusSign", "+1", std::nullopt}, NumberCase{"MinusSign", "-1", std::nullopt},
                      NumberCase{"BlankInside", "1 2", std::nullopt}, NumberCase{"Hexadecimal", "0x10", std::nullopt}),
    dl::test::RowName());

struct RangeCase {
    const char* name;
    const char* text;
    bool valid, hasRange;
    std::int64_t first, last;
    // Empty when the total is given as *.
    std::optional<std::int64_t> total;
};

class RangeTable : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeTable, ReadsARangeThatLiesInTheFile)
{
    const RangeCase& c = GetParam();
    for (const ContentRange r : {parseContentRange(std::string_view(c.text)), parseContentRange(wide(c.text))}) {
        EXPECT_EQ(r.valid, c.valid) << c.text;
        // Moves on to the UTF-16 result. After a refusal the other fields are not compared, so
        // refused rows leave them out.
        if (!c.valid)
            continue;
        EXPECT_EQ(r.hasRange, c.hasRange) << c.text;
        EXPECT_EQ(r.first, c.first) << c.text;
        EXPECT_EQ(r.last, c.last) << c.text;
        EXPECT_EQ(r.total, c.total) << c.text;
    }
}

// The last position is inclusive: 3999 is the highest for a total of 4000, and 0-10/10 reaches one
// byte too far. 9223372036854775808 is one above the largest signed 64-bit value, so it is refused
// even with no total to compare against.
INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeTable,
    ::testing::Values(RangeCase{"Whole", "bytes 1500-3999/4000", true, true, 1500, 3999, 4000},
                      RangeCase{"UnknownTotalAndCapitals", "  BYTES 0-0/*  ", true, true, 0, 0, std::nullopt},
                      RangeCase{"Unsatisfied", "bytes */4000", true, false, 0, 0, 4000},
                      RangeCase{"BlanksInside", "bytes 0 - 9 / 10", true, true, 0, 9, 10},
                      RangeCase{"NeitherRangeNorTotal", "bytes */*", false},
                      RangeCase{"LastBeforeFirst", "bytes 5-4/10", false},
                      RangeCase{"LastPastTheTotal", "bytes 0-10/10", false}, RangeCase{"NoTotal", "bytes 0-9", false},
                      RangeCase{"TabAfterTheUnit", "bytes\t0-9/10", false},
                      RangeCase{"OtherUnit", "bits 0-9/10", false},
                      RangeCase{"LastTooLarge", "bytes 0-9223372036854775808/*", false}, RangeCase{"Empty", "", false}),
    dl::test::RowName());

TEST(Ascii, TrimAndCase)
{
    EXPECT_EQ(ascii::trim(std::string_view(" \ta b\t ")), "a b");
    EXPECT_EQ(ascii::trim(std::string_view("\r\na\r\n")), "\r\na\r\n"); // line ends are no blanks
    EXPECT_EQ(ascii::trimSpace(std::string_view("\r\n a \r\n")), "a");
    EXPECT_EQ(ascii::trim(std::u16string_view(u"\t\u00e9 ")), u"\u00e9");
    EXPECT_TRUE(ascii::equalsIgnoreCase("Content-Range", "content-RANGE"));
    EXPECT_FALSE(ascii::equalsIgnoreCase("Content-Rang", "content-range"));
    EXPECT_FALSE(ascii::equalsIgnoreCase(std::u16string_view(u"\u00c9"), "\xc3"));
    EXPECT_TRUE(ascii::startsWithIgnoreCase("HTTP:x", "http:"));
    // The text is shorter than the prefix, so it cannot match although all its letters do.
    EXPECT_FALSE(ascii::startsWithIgnoreCase("htt", "http:"));
}

} // namespace

// The user name and password go wherever the transfer would send them: after
// "scheme:/" and its slashes, or from the start where libcurl guesses http.
struct UserInfoCase {
    const char* name;
    const char* url;
    const char* shown;
};

class UserInfoTable : public ::testing::TestWithParam<UserInfoCase> {};

TEST_P(UserInfoTable, LeavesNoUserNameOrPasswordTheTransferWouldSend)
{
    const UserInfoCase& c = GetParam();
    EXPECT_EQ(withoutUserInfo(std::string_view(c.url)), c.shown);
    EXPECT_EQ(withoutUserInfo(std::u16string_view(wide(c.url))), wide(c.shown));
}

// The user part ends at the last @ before the path, query or fragment: in a@b:c@h all of a@b:c
// goes, while y=@z in a query stays. With no slash after it, http: counts as a user name and not
// as a scheme, so http:u:p@h/x leaves h/x.
INSTANTIATE_TEST_SUITE_P(
    Addresses, UserInfoTable,
    ::testing::Values(UserInfoCase{"UserAndPassword", "http://user:secret@h/x", "http://h/x"},
                      UserInfoCase{"UserAlonePortAndQuery", "https://user@h:8443/x?y=@z", "https://h:8443/x?y=@z"},
                      UserInfoCase{"ToTheLastAt", "http://a@b:c@h/", "http://h/"},
                      UserInfoCase{"AtInThePath", "http://h/a@b", "http://h/a@b"},
                      UserInfoCase{"AtInTheQuery", "http://h?q=u:p@x", "http://h?q=u:p@x"},
                      UserInfoCase{"AtInTheFragment", "http://h#u:p@x", "http://h#u:p@x"},
                      UserInfoCase{"SchemeInCapitals", "HTTP://u:p@h/", "HTTP://h/"},
                      UserInfoCase{"OneSlashAfterTheScheme", "http:/u:p@h/x", "http:/h/x"},
                      UserInfoCase{"ThreeSlashesAfterTheScheme", "http:///u:p@h/x", "http:///h/x"},
                      UserInfoCase{"NoScheme", "user:pw@h/x", "h/x"}, UserInfoCase{"NoSchemeUserAlone", "u@h/x", "h/x"},
                      UserInfoCase{"SchemeWithoutSlashesIsAUser", "http:u:p@h/x", "h/x"},
                      UserInfoCase{"MailtoIsAUserAndPassword", "mailto:a@b", "b"},
                      UserInfoCase{"NoUserInfo", "http://h/x", "http://h/x"}, UserInfoCase{"Empty", "", ""}),
    dl::test::RowName());
