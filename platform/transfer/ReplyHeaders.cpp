// Header-block parsing and text conversion for the transfer layer.
#include "platform/transfer/ReplyHeaders.h"
#include "platform/transfer/Transfer.h"
#include "downloader/Text.h"

#include <algorithm>
#include <limits>

namespace dl::transfer_detail {

using ascii::trimSpace;

// Reads reply headers through string views cut from the front, copying only the value it returns,
// and turns request text into bytes. Text that does not fit yields nullopt, 0, false or '?'. The
// header search skips the status line and stops at the blank line that ends the block.
std::optional<std::string> headerValue(std::string_view block, std::string_view name)
{
    name = trimSpace(name);
    if (name.empty())
        return std::nullopt;
    std::optional<std::string> found;
    bool first = true; // the status line is no header
    while (!block.empty()) {
        std::size_t end = block.find("\r\n");
        std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view{} : block.substr(end + 2);
        if (first) {
            first = false;
            continue;
        }
        if (line.empty())
            break;
        // Must come before the check that ends the search, since a match stays open for its
        // continuations. Under any other header the folded line is dropped, so a colon in it is
        // never taken for a name.
        if (line.front() == ' ' || line.front() == '\t') {
            // An obsolete folded line continues the header above it.
            if (found) {
                std::string_view more = trimSpace(line);
                if (!more.empty()) {
                    if (!found->empty())
                        *found += ' ';
                    *found += more;
                }
                continue;
            }
            continue;
        }
        // The first unfolded line after the match completes the value; later headers of the same
        // name are not read.
        if (found)
            break;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        if (equalsIgnoreCase(trimSpace(line.substr(0, colon)), name))
            found = std::string(trimSpace(line.substr(colon + 1)));
    }
    return found;
}

bool turnsOnChunkedDecoding(std::string_view line, int status)
{
    constexpr std::string_view kName = "Transfer-Encoding:";
    if ((status >= 100 && status < 200) || status == 204 || status == 304 || !startsWithIgnoreCase(line, kName))
        return false;
    std::string_view codings = line.substr(kName.size());
    while (!codings.empty()) {
        // Without a comma, npos makes substr take the whole rest. "gzip, chunked" is tried as
        // "gzip", then as "chunked" once trimmed.
        const std::size_t comma = codings.find(',');
        if (equalsIgnoreCase(trimSpace(codings.substr(0, comma)), "chunked"))
            return true;
        codings = comma == std::string_view::npos ? std::string_view{} : codings.substr(comma + 1);
    }
    return false;
}

int statusCode(std::string_view line)
{
    // "HTTP/x.y NNN reason", or HTTP/2's "HTTP/2 NNN": the code sits after
    // the first space.
    if (line.substr(0, 5) != "HTTP/")
        return 0;
    std::size_t space = line.find(' ');
    // Three characters must follow the space: "HTTP/2 200" has its space at 6 and size 10, so it
    // just passes.
    if (space == std::string_view::npos || space + 4 > line.size())
        return 0;
    int code = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

std::optional<std::uint64_t> contentRangeLength(std::string_view value)
{
    const ContentRange r = parseContentRange(value);
    if (!r.valid || !r.hasRange)
        return std::nullopt;
    // Both ends are inclusive: 1500-3999 covers 2500 bytes.
    return static_cast<std::uint64_t>(r.last - r.first + 1);
}

std::string toLatin1(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Goes by UTF-16 unit, so a surrogate pair becomes two '?'.
    for (char16_t c : text)
        out += c <= 0xFF ? static_cast<char>(c) : '?';
    return out;
}

} // namespace dl::transfer_detail
