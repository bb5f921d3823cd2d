#include "control/ReplyChecks.h"

#include "platform/transfer/Transfer.h"
#include "downloader/Numbers.h"
#include "downloader/Text.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>

namespace dl {

bool isWholeEntity(const ContentRange& r)
{
    return r.valid && r.hasRange && r.first == 0 && r.total && r.last + 1 == *r.total;
}

bool isTailFrom(const ContentRange& r, std::int64_t existing)
{
    return r.valid && r.hasRange && r.first == existing && (!r.total || r.last + 1 == *r.total);
}

bool hasContradictoryLengths(Transfer& t)
{
    return !t.getHeader(u"Transfer-Encoding").empty() && !t.getHeader(u"Content-Length").empty();
}

bool sameVersion(std::u16string_view recorded, Transfer& t)
{
    return sameVersion(recorded, t.getHeader(u"ETag"), t.getHeader(u"Last-Modified"));
}

bool sameVersion(std::u16string_view recorded, std::u16string_view etag, std::u16string_view lastModified)
{
    // Only strong ETags are recorded; anything else recorded is a date.
    const bool isETag = !recorded.empty() && recorded.front() == u'"';
    const std::u16string_view now = isETag ? etag : lastModified;
    // A missing validator counts as the same version, because it proves no change. Otherwise the
    // texts must match exactly; dates are not parsed.
    return now.empty() || now == recorded;
}

std::u16string statusText(Transfer& t)
{
    const int code = t.statusCode();
    return code > 0 ? fromUtf8(std::to_string(code)) : std::u16string();
}

namespace {

// The version an HTTP/1.x status line names: "1.1" of "HTTP/1.1 200 OK".
std::u16string_view statusLineVersion(std::u16string_view header)
{
    // The start is clamped because substr throws when it lies past the end; a header shorter than
    // five characters gives an empty version.
    return header.substr(std::min<std::size_t>(header.size(), 5), 3);
}

bool isHttp2OrLater(std::u16string_view header)
{
    return header.starts_with(u"HTTP/2 ") || header.starts_with(u"HTTP/3 ");
}

} // namespace

bool speaksRanges(std::u16string_view header) { return statusLineVersion(header) == u"1.1" || isHttp2OrLater(header); }

BodyLength bodyLength(Transfer& t, bool anySize)
{
    constexpr std::int64_t kLongMax = std::numeric_limits<std::int32_t>::max();
    const std::u16string text = t.getHeader(u"Content-Length");
    const auto refuse = [](std::u16string why) { return BodyLength{0, std::move(why)}; };
    // No body follows a 204, whatever length it names (libcurl reads none):
    // an empty file is what it announces only with a length of 0.
    if (t.statusCode() == 204 && ascii::parseUnsigned(std::u16string_view(text)) != 0u)
        return refuse(u"The server sent no content (HTTP 204)");
    if (!anySize) {
        if (const auto size = parseLong(text))
            return {*size, {}};
        if (const auto n = ascii::parseUnsigned(std::u16string_view(text)); n && *n > kLongMax)
            return refuse(u"The file is " + fromUtf8(std::to_string(*n)) + u" bytes, more than the " +
                          fromUtf8(std::to_string(kLongMax)) + u" this control can count");
        return refuse(u"The reply gives no usable Content-Length");
    }
    if (text.empty()) {
        // By the transfer's own framing, not the header text: a header the
        // HTTP library does not read as one frames nothing.
        switch (t.bodyFraming()) {
        case BodyFraming::Chunked: return {-1, {}};
        case BodyFraming::Stream:
            return refuse(u"The reply gives no Content-Length, and its HTTP/2 stream ends the same way when the "
                          u"server resets it: nothing tells a cut-short body from a whole one");
        case BodyFraming::Connection:
        case BodyFraming::Unknown: break;
        }
        return refuse(u"The reply gives no Content-Length and is not chunked, so only the closing connection "
                      u"ends its body: nothing tells a cut-short body from a whole one");
    }
    const auto n = ascii::parseUnsigned(std::u16string_view(text));
    if (!n || *n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return refuse(u"The reply gives no usable Content-Length");
    return {static_cast<std::int64_t>(*n), {}};
}

std::u16string statusCause(std::u16string_view header)
{
    // Without a carriage return find gives npos, and the whole text is taken as the line.
    // "HTTP/1.1 404 Not Found" ends up as "HTTP 404 Not Found".
    std::u16string_view line = header.substr(0, header.find(u'\r'));
    const auto space = line.find(u' ');
    if (line.substr(0, 5) != u"HTTP/" || space == std::u16string_view::npos)
        return u"The server sent no usable reply";
    return u"HTTP " + std::u16string(ascii::trim(line.substr(space + 1)));
}

namespace {

bool isStatusCode(std::u16string_view code)
{
    return code.size() == 3 && std::all_of(code.begin(), code.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

ReplyFacts replyFacts(Transfer& t)
{
    const std::u16string contentRange = t.getHeader(u"Content-Range");
    return {statusText(t), parseContentRange(std::u16string_view(contentRange)), contentRange,
            statusCause(t.getHeader()), hasContradictoryLengths(t)};
}

HeaderVerdict sortHeaderReply(const ReplyFacts& r)
{
    using A = HeaderVerdict::Action;
    if (r.code == u"401")
        return {A::Unauthorized, r.status};
    if (r.code == u"403")
        return {A::Forbidden, r.status};
    if (r.code == u"404")
        return {A::NotFound, r.status};
    // isStatusCode comes first, so code[0] is never read from an empty code. An empty code is not
    // refused here, which leaves a transfer failure to requestHeaders.
    if (isStatusCode(r.code) && r.code[0] != u'2')
        return {A::Refuse, r.status};
    // A 206 is acceptable for a plain GET when its range covers everything, such as 0-999/1000.
    if (r.code == u"206" && !isWholeEntity(r.range))
        return {A::Refuse, r.status + u" of only a part: Content-Range \"" + r.contentRange + u"\""};
    if (r.contradictoryLengths)
        return {A::Refuse, u"The reply gives both a Content-Length and a Transfer-Encoding"};
    return {A::Take, {}};
}

ResumeStep sortResumeReply(const ResumeReply& resume)
{
    const ReplyFacts& r = resume.reply;
    using A = ResumeStep::Action;
    const auto fail = [](std::u16string why) { return ResumeStep{A::Fail, false, std::move(why)}; };
    constexpr std::u16string_view kChanged = u"The file changed on the server";
    // This body holds only the tail of another version, so it can neither be appended nor serve as
    // the whole file: a new request is needed.
    if (r.code == u"206" && resume.changed)
        return {A::FetchAnew, true, std::u16string(kChanged)};
    if (r.code == u"416") {
        // Whole only when the part has the length of the file now on the
        // server, and nothing shows that file to be another version.
        const bool whole = r.range.valid && !r.range.hasRange && r.range.total == resume.existing &&
                           (!resume.announced || *resume.announced == resume.existing) && !resume.changed;
        if (whole)
            return {A::Complete, false, {}};
        return {A::FetchAnew, true,
                resume.changed ? std::u16string(kChanged)
                               : u"The part does not match the file on the server: " + r.status};
    }
    // Placed after the 416 and changed-file cases, which do not use the body of this reply; from
    // here on it may be written.
    if (r.contradictoryLengths)
        return fail(u"The reply gives both a Content-Length and a Transfer-Encoding");
    // Only the partial content asked for may be appended; anything else
    // would splice two different bodies.
    if (r.code == u"206" && isTailFrom(r.range, resume.existing)) {
        // The rest of the file the header request measured, to its last
        // byte: a range that ends short of it or a total that differs is
        // not the rest of this file.
        if (resume.announced && r.range.total && *r.range.total != *resume.announced)
            return fail(fromUtf8("The range reply's total of " + std::to_string(*r.range.total) +
                                 " bytes differs from the " + std::to_string(*resume.announced) +
                                 " bytes the header request read"));
        if (resume.announced && r.range.last + 1 != *resume.announced)
            return fail(fromUtf8("The range reply ends at byte " + std::to_string(r.range.last + 1) + " of " +
                                 std::to_string(*resume.announced) + ": it is not the rest of the file"));
        return {A::Append, false, {}};
    }
    // The server sent the whole file despite the range, so this reply can be used from its first
    // byte without asking again. A changed version does no harm, as the old part is not continued.
    if (r.code == u"200")
        return {A::FetchAnew, false, {}};
    std::u16string what = r.status;
    // A 206 gets this far when its range does not continue the part, for example 0-999/1000 with
    // 400 bytes held.
    if (r.code == u"206")
        what += u" of another part: Content-Range \"" + r.contentRange + u"\"";
    return fail(std::move(what));
}

std::u16string currentExceptionCause()
{
    try {
        // A bare throw needs an exception being handled; called outside a catch block, it ends the
        // program through std::terminate.
        throw;
    } catch (const std::exception& e) {
        const std::u16string text = fromUtf8(e.what());
        return text.empty() ? u"Unknown failure" : text;
    } catch (...) {
        return u"Unknown failure";
    }
}

} // namespace dl
