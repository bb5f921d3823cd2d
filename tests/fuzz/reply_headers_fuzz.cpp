// Reply-header handling: the status line, header lookup in a header block,
// "Content-Length" as the transfer layer and as the control read it, and
// "Content-Range". The input is a header block; each reader runs on it and on
// its parts, and none may crash, hang or contradict itself.
#include "FuzzTarget.h"

#include "control/transfer/ReplyHeaders.h"
#include "platform/runtime/Numbers.h"
#include "platform/runtime/Text.h"

#include <array>

using namespace dl::transfer_detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view block = dl::fuzz::bytes(data, size);

    const std::string_view statusLine = block.substr(0, block.find("\r\n"));
    const int code = statusCode(statusLine);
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
        if (const auto n = contentRangeLength(line))
            dl::fuzz::require(*n >= 1, "a satisfiable range covers a byte at least");
        (void)parseUnsigned(line);
        (void)dl::parseDouble(dl::fromLatin1(line));
        (void)dl::fromLatin1(line);
        (void)toLatin1(dl::fuzz::units(line));
        (void)dl::toUtf8(dl::fuzz::units(line));
    }
    return 0;
}
