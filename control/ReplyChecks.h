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

// Up to `count` characters of `text` from position `start`, counting from 1:
// how the status line's parts are cut out of a reply's header text.
inline std::u16string mid(std::u16string_view text, std::size_t start, std::size_t count)
{
    if (start < 1 || start > text.size())
        return {};
    return std::u16string(text.substr(start - 1, count));
}

// "HTTP 500 Internal Server Error" from a reply's header text.
std::u16string statusCause(std::u16string_view header);
// The transfer's own failure when its request failed, else `otherwise`.
std::u16string replyProblem(Transfer& t, std::u16string otherwise);
// The message of the exception being handled, for a cause line.
std::u16string currentExceptionCause();

// `url` without the user name and password of its authority.
std::u16string withoutUserInfo(std::u16string_view url);

} // namespace dl
