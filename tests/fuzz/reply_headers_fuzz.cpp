// Reply-header handling: the status line, header lookup in a header block,
// "Content-Length" and "Content-Range" as the transfer layer and as the
// control read them. The input is a header block; each reader runs on it and on
// its parts, and none may crash, hang or contradict itself.
#include "FuzzTarget.h"

#include "control/ReplyChecks.h"
#include "platform/transfer/ReplyHeaders.h"
#include "downloader/Numbers.h"
#include "downloader/Text.h"

#include <array>

using namespace dl::transfer_detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view block = dl::fuzz::bytes(data, size);

    const std::string_view statusLine = block.substr(0, block.find("\r\n"));
    const int code = statusCode(statusLine);
    (void)dl::statusCause(dl::fromLatin1(block));
    dl::fuzz::require(code >= 0 && code <= 999, "a status code has three digits");

    static const std::array<std::string_view, 5> names = {"Content-Length", "Content-Range", "Transfer-Encoding",
                                                          "ETag", ""};
    for (std::string_view name : names) {
        const auto value = headerValue(block, name);
        if (!value)
            continue;
        dl::fuzz::require(value->find("\r\n") == std::string::npos, "a header value holds no line end");
        const auto n = parseUnsigned(*value);
        const auto l = dl::parseLong(dl::fromLatin1(*value));
        if (n && *n <= 2147483647)
            dl::fuzz::require(l && static_cast<std::uint64_t>(*l) == *n, "both readers agree on a length");
    }

    // Every line of the block as a value of its own, as a server may send it.
    for (std::string_view rest = block; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const auto n = contentRangeLength(line);
        if (n)
            dl::fuzz::require(*n >= 1, "a satisfiable range covers a byte at least");
        // The control accepts a 206 by its own reading of the range; the
        // transfer layer checks the body's length by its reading.
        const dl::ContentRange range = dl::parseContentRange(dl::fromLatin1(line));
        if (range.valid && range.hasRange) {
            dl::fuzz::require(range.first <= range.last && (!range.total || range.last < *range.total),
                              "a range the control accepts lies in the file");
            dl::fuzz::require(n && *n == static_cast<std::uint64_t>(range.last - range.first + 1),
                              "the control and the transfer layer agree on a range's length");
        }
        (void)dl::isWholeEntity(range);
        (void)dl::isTailFrom(range, 1500);
        (void)dl::withoutUserInfo(dl::fromLatin1(line));
        (void)parseUnsigned(line);
        (void)dl::parseDouble(dl::fromLatin1(line));
        (void)dl::fromLatin1(line);
        (void)toLatin1(dl::fuzz::units(line));
        (void)dl::toUtf8(dl::fuzz::units(line));
    }
    return 0;
}
