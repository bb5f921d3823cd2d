// Header-block parsing and text conversion for the transfer layer.
#include "platform/transfer/ReplyHeaders.h"

#include <algorithm>
#include <limits>

namespace dl::transfer_detail {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::string withoutUserInfo(std::string_view url)
{
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return std::string(url);
    const std::size_t start = scheme + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const auto at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

std::optional<std::string> headerValue(std::string_view block, std::string_view name)
{
    name = trim(name);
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
        if (line.front() == ' ' || line.front() == '\t') {
            // An obsolete folded line continues the header above it.
            if (found) {
                std::string_view more = trim(line);
                if (!more.empty()) {
                    if (!found->empty())
                        *found += ' ';
                    *found += more;
                }
                continue;
            }
            continue;
        }
        if (found)
            break;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        if (equalsIgnoreCase(trim(line.substr(0, colon)), name))
            found = std::string(trim(line.substr(colon + 1)));
    }
    return found;
}

int statusCode(std::string_view line)
{
    // "HTTP/x.y NNN reason": the code sits after the first space.
    if (line.size() < 12 || line.substr(0, 5) != "HTTP/")
        return 0;
    std::size_t space = line.find(' ');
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

std::optional<std::uint64_t> parseUnsigned(std::string_view text)
{
    text = trim(text);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        unsigned digit = static_cast<unsigned>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint64_t> contentRangeLength(std::string_view value)
{
    value = trim(value);
    if (value.size() < 6 || !equalsIgnoreCase(value.substr(0, 5), "bytes") || !isSpace(value[5]))
        return std::nullopt;
    value = trim(value.substr(6));
    std::size_t dash = value.find('-');
    std::size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    auto first = parseUnsigned(value.substr(0, dash));
    auto last = parseUnsigned(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    return *last - *first + 1;
}

std::string toLatin1(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text)
        out += c <= 0xFF ? static_cast<char>(c) : '?';
    return out;
}

} // namespace dl::transfer_detail
