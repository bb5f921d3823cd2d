// The Content-Disposition reader and the file name rule.
#include "downloader/ContentDisposition.h"

#include "downloader/Text.h"
#include "platform/runtime/AsciiHttp.h"

namespace dl {

namespace {

// The bytes a file name holds on the usual file systems (NAME_MAX).
constexpr std::size_t kNameMax = 255;
// An extension longer than this is no extension worth keeping whole.
constexpr std::size_t kKeptExtension = 32;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Whether s[at], a "%", starts an escape of two hex digits.
bool escapeAt(std::string_view s, std::size_t at)
{
    return at + 2 < s.size() && hexValue(s[at + 1]) >= 0 && hexValue(s[at + 2]) >= 0;
}

// Valid UTF-8 stays; anything else reads as ISO-8859-1, as browsers read it.
std::string asUtf8(std::string_view bytes)
{
    if (toUtf8Strict(fromNativeBytes(bytes)))
        return std::string(bytes);
    return toUtf8(fromLatin1(bytes));
}

// RFC 8187's ext-value: charset ' [language] ' value-chars, percent-encoded.
std::optional<std::string> extValue(std::string_view v)
{
    const std::size_t first = v.find('\'');
    const std::size_t second = first == std::string_view::npos ? first : v.find('\'', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const std::string_view charset = ascii::trim(v.substr(0, first));
    const bool utf8 = ascii::equalsIgnoreCase(charset, "utf-8");
    if (!utf8 && !ascii::equalsIgnoreCase(charset, "iso-8859-1"))
        return std::nullopt;
    const std::string_view chars = v.substr(second + 1);
    for (std::size_t at = chars.find('%'); at != std::string_view::npos; at = chars.find('%', at + 1))
        if (!escapeAt(chars, at))
            return std::nullopt; // a broken escape: the plain filename, if any, is better
    const std::string bytes = percentDecoded(chars);
    if (!utf8)
        return toUtf8(fromLatin1(bytes));
    if (!toUtf8Strict(fromNativeBytes(bytes)))
        return std::nullopt; // said to be UTF-8 and is not: the plain filename, if any, is better
    return bytes;
}

struct Parameter {
    std::string name; // lower case
    std::string value; // unquoted
};

// Reads the parameter at `s` (past its ";"); moves `s` past it.
std::optional<Parameter> nextParameter(std::string_view& s)
{
    const std::size_t end = s.find_first_of("=;");
    if (end == std::string_view::npos || s[end] == ';') {
        s.remove_prefix(end == std::string_view::npos ? s.size() : end + 1);
        return std::nullopt; // no value: skipped
    }
    Parameter p;
    for (const char c : ascii::trimSpace(s.substr(0, end)))
        p.name.push_back(ascii::lower(c));
    s.remove_prefix(end + 1);
    while (!s.empty() && ascii::isSpace(s.front()))
        s.remove_prefix(1);
    if (!s.empty() && s.front() == '"') {
        std::size_t i = 1;
        for (; i < s.size() && s[i] != '"'; ++i) {
            if (s[i] == '\\' && i + 1 < s.size())
                ++i;
            p.value.push_back(s[i]);
        }
        s.remove_prefix(std::min(s.size(), i + 1)); // an unclosed quote runs to the end
        const std::size_t next = s.find(';');
        s.remove_prefix(next == std::string_view::npos ? s.size() : next + 1);
    } else {
        const std::size_t next = s.find(';');
        p.value = std::string(ascii::trimSpace(s.substr(0, next)));
        s.remove_prefix(next == std::string_view::npos ? s.size() : next + 1);
    }
    return p;
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

// Cuts UTF-8 to at most `room` bytes, at the start of a character.
std::string_view cutAtCharacter(std::string_view s, std::size_t room)
{
    if (s.size() <= room)
        return s;
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        --cut;
    return s.substr(0, cut);
}

} // namespace

std::optional<std::string> contentDispositionName(std::string_view value)
{
    std::string_view rest = value;
    const std::size_t type = rest.find(';');
    if (type == std::string_view::npos)
        return std::nullopt;
    rest.remove_prefix(type + 1);
    std::optional<std::string> plain, extended;
    while (!rest.empty()) {
        const auto p = nextParameter(rest);
        if (!p || p->value.empty())
            continue;
        // The first of each counts: a second is a server's mistake.
        if (p->name == "filename*" && !extended)
            extended = extValue(p->value);
        else if (p->name == "filename" && !plain)
            plain = asUtf8(p->value);
    }
    if (extended && !extended->empty())
        return extended;
    return plain;
}

std::string safeFileName(std::string_view name)
{
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    const std::u16string text = fromUtf8(name);
    std::u16string kept;
    for (const char16_t c : text)
        if (!isControl(c))
            kept.push_back(c);
    std::string out = toUtf8(kept);
    const std::size_t start = out.find_first_not_of(". \t");
    out.erase(0, start == std::string::npos ? out.size() : start);
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
        out.pop_back();
    if (out.size() <= kNameMax)
        return out;
    const std::size_t dot = out.rfind('.');
    const std::size_t extension = dot == std::string::npos ? 0 : out.size() - dot;
    if (extension > 1 && extension <= kKeptExtension) {
        const std::string_view stem = cutAtCharacter(std::string_view(out).substr(0, dot), kNameMax - extension);
        return std::string(stem) + out.substr(dot);
    }
    return std::string(cutAtCharacter(out, kNameMax));
}

std::string percentDecoded(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && escapeAt(s, i)) {
            out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

} // namespace dl
