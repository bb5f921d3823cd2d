#include "control/ReplyChecks.h"

#include "control/TextUtil.h"
#include "platform/transfer/Transfer.h"
#include "platform/runtime/Numbers.h"
#include "platform/runtime/Text.h"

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
    return now.empty() || now == recorded;
}

std::u16string statusText(Transfer& t)
{
    const int code = t.statusCode();
    return code > 0 ? fromUtf8(std::to_string(code)) : std::u16string();
}

namespace {

bool isHttp2OrLater(std::u16string_view header)
{
    return header.starts_with(u"HTTP/2 ") || header.starts_with(u"HTTP/3 ");
}

// The last transfer coding is chunked: its last chunk marks the body's end.
bool endsChunked(std::u16string_view codings)
{
    const auto comma = codings.rfind(u',');
    const std::u16string_view last =
        ascii::trimSpace(comma == std::u16string_view::npos ? codings : codings.substr(comma + 1));
    return ascii::equalsIgnoreCase(last, "chunked");
}

} // namespace

bool speaksRanges(std::u16string_view header) { return mid(header, 6, 3) == u"1.1" || isHttp2OrLater(header); }

BodyLength bodyLength(Transfer& t, bool anySize)
{
    constexpr std::int64_t kLongMax = std::numeric_limits<std::int32_t>::max();
    const std::u16string text = t.getHeader(u"Content-Length");
    const auto refuse = [&](std::u16string why) { return BodyLength{0, replyProblem(t, std::move(why))}; };
    if (!anySize) {
        if (const auto size = parseLong(text))
            return {*size, {}};
        if (const auto n = ascii::parseUnsigned(std::u16string_view(text)); n && *n > kLongMax)
            return refuse(u"The file is " + fromUtf8(std::to_string(*n)) + u" bytes, more than the " +
                          fromUtf8(std::to_string(kLongMax)) + u" this control can count");
        return refuse(u"The reply gives no usable Content-Length");
    }
    if (text.empty()) {
        if (endsChunked(t.getHeader(u"Transfer-Encoding")) || isHttp2OrLater(t.getHeader()))
            return {-1, {}};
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
    std::u16string_view line = header.substr(0, header.find(u'\r'));
    const auto space = line.find(u' ');
    if (line.substr(0, 5) != u"HTTP/" || space == std::u16string_view::npos)
        return u"The server sent no usable reply";
    return u"HTTP " + std::u16string(ascii::trim(line.substr(space + 1)));
}

std::u16string replyProblem(Transfer& t, std::u16string otherwise)
{
    const std::string failed = t.failure();
    return failed.empty() ? otherwise : fromUtf8(failed);
}

std::u16string currentExceptionCause()
{
    try {
        throw;
    } catch (const std::exception& e) {
        const std::u16string text = fromUtf8(e.what());
        return text.empty() ? u"Unknown failure" : text;
    } catch (...) {
        return u"Unknown failure";
    }
}

std::u16string withoutUserInfo(std::u16string_view url)
{
    const auto scheme = url.find(u"://");
    const bool hasScheme = scheme != std::u16string_view::npos && scheme < url.find_first_of(u"/?#");
    const std::size_t start = hasScheme ? scheme + 3 : 0;
    const std::size_t end = std::min(url.find_first_of(u"/?#", start), url.size());
    const auto at = url.substr(start, end - start).rfind(u'@');
    if (at == std::u16string_view::npos)
        return std::u16string(url);
    return std::u16string(url.substr(0, start)) + std::u16string(url.substr(start + at + 1));
}

} // namespace dl
