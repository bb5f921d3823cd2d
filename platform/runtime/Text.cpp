// UTF-8 / UTF-16 conversions.
#include "downloader/Text.h"

#include <algorithm>

namespace dl {

namespace {

// `escape`: an invalid byte b becomes U+DC00 + b instead of U+FFFD.
std::u16string decode(std::string_view s, bool escape)
{
    std::u16string out;
    // Each input byte yields at most one UTF-16 unit (four bytes make two), so this room is
    // enough.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0;
        std::size_t extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            // A stray continuation byte or a lead of 0xF8 and up. Here c is at least 0x80, so an
            // escaped unit lies in U+DC80 to U+DCFF, the range encode() turns back into bytes.
            out.push_back(escape ? static_cast<char16_t>(0xDC00 + c) : char16_t(0xFFFD));
            ++i;
            continue;
        }
        // False for a sequence cut off by the end of input, which also keeps s[i + k] within
        // bounds.
        bool ok = i + extra < s.size();
        for (std::size_t k = 1; ok && k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point that needs each length, indexed by `extra`. C0 80 decodes to 0,
        // below 0x80, and is refused as overlong.
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(escape ? static_cast<char16_t>(0xDC00 + c) : char16_t(0xFFFD));
            // Only the lead byte is consumed, so the bytes after it are examined afresh: E2 82 41
            // gives two replacements and then "A".
            ++i;
            continue;
        }
        i += 1 + extra;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper bits 0x3D and lower bits 0x200 make the pair D83D
            // DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// What encode() does with a surrogate outside a pair: write U+FFFD, give nullopt, or restore an
// escaped byte and give nullopt for the others.
enum class LoneSurrogate { Replace, Refuse, Unescape };

template <LoneSurrogate Lone>
std::optional<std::string> encode(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // The bound is tested before s[i + 1] is read; a high surrogate at the very end counts as
        // lone.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Undoes decode()'s escape: U+DCFF becomes the single byte 0xFF. Units below U+DC80
            // are left out because decode() never escapes an ASCII byte.
            if (Lone == LoneSurrogate::Unescape && cp >= 0xDC80 && cp <= 0xDCFF) {
                out.push_back(static_cast<char>(cp - 0xDC00));
                continue;
            }
            if (Lone != LoneSurrogate::Replace)
                return std::nullopt;
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace

std::u16string fromUtf8(std::string_view s) { return decode(s, false); }
// Replace never reaches the nullopt return, so the optional can be dereferenced unchecked.
std::string toUtf8(std::u16string_view s) { return *encode<LoneSurrogate::Replace>(s); }
std::optional<std::string> toUtf8Strict(std::u16string_view s) { return encode<LoneSurrogate::Refuse>(s); }
std::u16string fromNativeBytes(std::string_view s) { return decode(s, true); }
std::optional<std::string> toNativeBytes(std::u16string_view s) { return encode<LoneSurrogate::Unescape>(s); }

std::u16string fromLatin1(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    // Latin-1 values equal their code points. Without the cast a signed char would extend its
    // sign, and 0xE9 would become U+FFE9.
    for (char c : s)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

std::string printable(std::u16string_view s)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::u16string plain;
    std::string out;
    // Converts a whole run at once, so surrogate pairs stay together; unit by unit, each half
    // would become U+FFFD.
    auto flush = [&] {
        out += toUtf8(plain);
        plain.clear();
    };
    for (const char16_t c : s) {
        if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F)) {
            plain.push_back(c);
            continue;
        }
        flush();
        if (c < 0x80)
            out += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
        else
            out += {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    }
    flush();
    return out;
}

std::string printable(std::string_view utf8) { return printable(fromUtf8(utf8)); }

std::string printableLines(std::u16string_view s)
{
    std::string out;
    for (std::size_t start = 0;;) {
        // min() turns npos into the end of the text, so the last line needs no case of its own.
        const std::size_t end = std::min(s.find_first_of(u"\r\n", start), s.size());
        out += printable(s.substr(start, end - start));
        if (end == s.size())
            return out;
        out += '\n';
        // CR LF counts as one break: in "a\r\nb" end is 1 and start becomes 3. After a final break
        // start equals the size, and an empty last line ends the loop.
        start = end + (s.substr(end, 2) == u"\r\n" ? 2 : 1);
    }
}

} // namespace dl
