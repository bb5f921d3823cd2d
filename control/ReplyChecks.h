// What the control checks in a reply before it writes a byte of it: the range
// a 206 covers, lengths that contradict each other, whether a range belongs to
// the version of the file already on disk; and the address as it is recorded
// on a file.
#pragma once

#include "platform/runtime/AsciiHttp.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dl {

class Transfer;

// The range is the whole entity, from its first byte to the last of a known total.
bool isWholeEntity(const ContentRange& r);
// The range starts at `existing` and, when the total is known, runs to its end.
bool isTailFrom(const ContentRange& r, std::int64_t existing);

// Both a Content-Length and a transfer coding: the HTTP standard calls such a
// message an error, and the two disagree about where the body ends.
bool hasContradictoryLengths(Transfer& t);

// False when the reply's validator shows another version than `recorded`
// (a strong ETag, or a Last-Modified date, as recorded on the file). A reply
// without a validator of that kind gives no evidence either way.
bool sameVersion(std::u16string_view recorded, Transfer& t);
// The same against the ETag and Last-Modified values of some reply.
bool sameVersion(std::u16string_view recorded, std::u16string_view etag, std::u16string_view lastModified);

// The final reply's status code as the three characters the control compares
// ("404"); empty when there is none.
std::u16string statusText(Transfer& t);

// The reply's protocol handles byte ranges as HTTP/1.1 does: an HTTP/1.1
// status line, or HTTP/2 and HTTP/3, which kept the range requests of 1.1.
bool speaksRanges(std::u16string_view header);

// Where the body ends, by the reply's framing as the transfer frames it: -1
// when no length is given but the framing shows the end (the chunked coding's
// last chunk), else the Content-Length. Without `anySize` the length must be
// a Long and a reply without one has no usable length. Otherwise, the cause
// for refusing the reply: nothing would tell a cut-short body from a whole
// one (a body only a closing connection ends, or an HTTP/2 or HTTP/3 stream
// without a length, which a reset ends as well), the length is past what the
// control counts, or a 204 has no content to save.
struct BodyLength {
    std::int64_t size = 0;
    std::u16string refused; // empty when the reply is taken
};
BodyLength bodyLength(Transfer& t, bool anySize);

// What a reply shows that the control sorts it by.
struct ReplyFacts {
    std::u16string code; // the status code, "200"
    ContentRange range; // its Content-Range
    std::u16string contentRange; // that header's text
    std::u16string status; // statusCause of its header text
    bool contradictoryLengths = false; // hasContradictoryLengths
};
// Those of the transfer's final reply.
ReplyFacts replyFacts(Transfer& t);

// What the header request makes of it: a file to take, one of the three
// answers the control has codes of its own for, or a reply refused with its
// cause (an error page, a redirect not followed, a part of a file, a body
// whose end the headers contradict).
struct HeaderVerdict {
    enum class Action { Take, Unauthorized, Forbidden, NotFound, Refuse };
    Action action = Action::Refuse;
    std::u16string why; // all but Take: the cause
};
HeaderVerdict sortHeaderReply(const ReplyFacts& r);

// What a resume knows when the reply to its range request is in.
struct ResumeReply {
    std::int64_t existing = 0; // bytes of the part on disk
    std::optional<std::int64_t> announced; // the length the header request read
    bool changed = false; // a validator shows another version than the part's
    ReplyFacts reply;
};

// What the resume does with it: append the rest to the part; fetch the file
// anew (from this reply, or where `askAgain` by a request without a range,
// since this reply is not the whole file); find the part complete; or fail.
struct ResumeStep {
    enum class Action { Append, FetchAnew, Complete, Fail };
    Action action = Action::Fail;
    bool askAgain = false;
    std::u16string why; // the cause of a Fail, or why the file is asked for again
};
ResumeStep sortResumeReply(const ResumeReply& r);

// "HTTP 500 Internal Server Error" from a reply's header text.
std::u16string statusCause(std::u16string_view header);
// The message of the exception being handled, for a cause line.
std::u16string currentExceptionCause();

} // namespace dl
