// What the header request makes of a reply, and a resume of the reply to its
// range request (append, fetch anew, complete or fail, by the part, the
// header request's length, the validators and the reply), without a server.
#include "control/ReplyChecks.h"
#include "downloader/Text.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace dl;

namespace {

using dl::test::PrintTo;
using A = ResumeStep::Action;

// One row of the resume table: the fields down to contradictoryLengths go into sortResumeReply,
// the last three are what it must return. Rows are filled by position, so two neighbouring strings
// that trade places still compile.
struct ResumeCase {
    const char* name;
    // Bytes already in the part. Offsets count from 0, so with 1000 here the rest has to begin at
    // byte 1000: "bytes 1000-3999/4000" brings the missing 3000.
    std::int64_t existing;
    // The length the header request read, or nothing. Without it a reply's total has nothing to
    // differ from, and a range that starts at the part's end is appended.
    std::optional<std::int64_t> announced;
    // Outweighs a reply that would otherwise fit: with it set, both the matching 206 and the 416
    // whose total equals the part end in FetchAnew.
    bool changed;
    const char* code;
    const char* contentRange;
    const char* status;
    bool contradictoryLengths;
    A action;
    // True where the file must be fetched anew but the reply at hand, a 206 or a 416, is not the
    // whole file. A 200 already brings all of it, so no further request is needed.
    bool askAgain;
    // Compared as a whole, not as a part of the text; empty where the step needs no explanation.
    const char* why;
};

class ResumeDecision : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ResumeDecision, SortsTheReply)
{
    const ResumeCase& c = GetParam();
    // Needed twice below: parsed for its numbers, and passed on as text, which the cause for
    // another part quotes word for word.
    const std::u16string range = fromUtf8(c.contentRange);
    const ResumeStep step = sortResumeReply({c.existing,
                                             c.announced,
                                             c.changed,
                                             {fromUtf8(c.code), parseContentRange(std::u16string_view(range)), range,
                                              fromUtf8(c.status), c.contradictoryLengths}});
    // Expectations rather than assertions, so a failing row shows the action, the flag and the
    // cause together.
    EXPECT_EQ(step.action, c.action);
    EXPECT_EQ(step.askAgain, c.askAgain);
    EXPECT_EQ(toUtf8(step.why), c.why);
}

// Shared by both tables; the expected causes repeat this text literally, so a change here has to
// be made there too.
constexpr char k206[] = "HTTP 206 Partial Content";
constexpr char k416[] = "HTTP 416 Range Not Satisfiable";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Resume, ResumeDecision,
    ::testing::Values(
        ResumeCase{"TheRest", 1000, 4000, false, "206", "bytes 1000-3999/4000", k206, false, A::Append, false, ""},
        ResumeCase{"TheRestOfALengthNotAnnounced", 1000, std::nullopt, false, "206", "bytes 1000-3999/4000", k206, false,
                   A::Append, false, ""},
        ResumeCase{"ARangeOfAnotherVersion", 1000, 4000, true, "206", "bytes 1000-3999/4000", k206, false, A::FetchAnew,
                   true, "The file changed on the server"},
        ResumeCase{"AlreadyWhole", 1000, 1000, false, "416", "bytes */1000", k416, false, A::Complete, false, ""},
        ResumeCase{"WholeButAnnouncedLonger", 1000, 2000, false, "416", "bytes */1000", k416, false, A::FetchAnew, true,
                   "The part does not match the file on the server: HTTP 416 Range Not Satisfiable"},
        ResumeCase{"WholeButChanged", 1000, 1000, true, "416", "bytes */1000", k416, false, A::FetchAnew, true,
                   "The file changed on the server"},
        ResumeCase{"UnsatisfiableWithoutATotal", 1000, 1000, false, "416", "", k416, false, A::FetchAnew, true,
                   "The part does not match the file on the server: HTTP 416 Range Not Satisfiable"},
        ResumeCase{"TheWholeFileInstead", 1000, 4000, false, "200", "", "HTTP 200 OK", false, A::FetchAnew, false, ""},
        ResumeCase{"BothLengths", 1000, 4000, false, "206", "bytes 1000-3999/4000", k206, true, A::Fail, false,
                   "The reply gives both a Content-Length and a Transfer-Encoding"},
        ResumeCase{"AnotherTotal", 1000, 4000, false, "206", "bytes 1000-4999/5000", k206, false, A::Fail, false,
                   "The range reply's total of 5000 bytes differs from the 4000 bytes the header request read"},
        ResumeCase{"EndsShort", 1000, 4000, false, "206", "bytes 1000-2999/*", k206, false, A::Fail, false,
                   "The range reply ends at byte 3000 of 4000: it is not the rest of the file"},
        ResumeCase{"AnotherPart", 1000, 4000, false, "206", "bytes 0-3999/4000", k206, false, A::Fail, false,
                   "HTTP 206 Partial Content of another part: Content-Range \"bytes 0-3999/4000\""},
        ResumeCase{"NotFound", 1000, 4000, false, "404", "", "HTTP 404 Not Found", false, A::Fail, false,
                   "HTTP 404 Not Found"}),
    dl::test::RowName());
// clang-format on

using H = HeaderVerdict::Action;

// Has no part, announced length or change flag, since a header request's reply is judged by
// itself.
struct HeaderCase {
    const char* name;
    const char* code;
    // Decides whether a 206 is taken: "bytes 0-99/100" covers all 100 bytes, while "bytes
    // 0-49/100" covers half and is refused.
    const char* contentRange;
    const char* status;
    // Refuses a 200, but the 404 row sets it too and still expects NotFound: the error status
    // takes precedence.
    bool contradictoryLengths;
    H action;
    const char* why;
};

// A fixture of its own, because a parameterized fixture has a single parameter type.
class HeaderSorting : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderSorting, SortsTheReply)
{
    const HeaderCase& c = GetParam();
    const std::u16string range = fromUtf8(c.contentRange);
    const HeaderVerdict v = sortHeaderReply({fromUtf8(c.code), parseContentRange(std::u16string_view(range)), range,
                                             fromUtf8(c.status), c.contradictoryLengths});
    EXPECT_EQ(v.action, c.action);
    EXPECT_EQ(toUtf8(v.why), c.why);
}

// 401, 403 and 404 each have their own action; 500 and an unfollowed 302 share Refuse and differ
// only in the cause. A reply with no status code at all is taken.
INSTANTIATE_TEST_SUITE_P(
    HeaderRequest, HeaderSorting,
    ::testing::Values(
        HeaderCase{"AFile", "200", "", "HTTP 200 OK", false, H::Take, ""},
        HeaderCase{"TheWholeFileAsARange", "206", "bytes 0-99/100", k206, false, H::Take, ""},
        HeaderCase{"OnlyAPart", "206", "bytes 0-49/100", k206, false, H::Refuse,
                   "HTTP 206 Partial Content of only a part: Content-Range \"bytes 0-49/100\""},
        HeaderCase{"BothLengths", "200", "", "HTTP 200 OK", true, H::Refuse,
                   "The reply gives both a Content-Length and a Transfer-Encoding"},
        HeaderCase{"Unauthorized", "401", "", "HTTP 401 Unauthorized", false, H::Unauthorized, "HTTP 401 Unauthorized"},
        HeaderCase{"Forbidden", "403", "", "HTTP 403 Forbidden", false, H::Forbidden, "HTTP 403 Forbidden"},
        HeaderCase{"NotFound", "404", "", "HTTP 404 Not Found", true, H::NotFound, "HTTP 404 Not Found"},
        HeaderCase{"AnErrorPage", "500", "", "HTTP 500 Internal Server Error", false, H::Refuse,
                   "HTTP 500 Internal Server Error"},
        HeaderCase{"ARedirectNotFollowed", "302", "", "HTTP 302 Found", false, H::Refuse, "HTTP 302 Found"},
        HeaderCase{"NoStatusCode", "", "", "", false, H::Take, ""}),
    dl::test::RowName());

} // namespace
