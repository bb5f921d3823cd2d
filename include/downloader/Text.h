// UTF-8 / UTF-16 conversions at the edges of the runtime.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace dl {

std::u16string fromUtf8(std::string_view s); // invalid bytes become U+FFFD
std::string toUtf8(std::u16string_view s); // lone surrogates become U+FFFD
std::optional<std::string> toUtf8Strict(std::u16string_view s); // nullopt on lone surrogates
std::u16string fromLatin1(std::string_view s);

// File names are bytes, not always UTF-8. Valid UTF-8 decodes as usual and
// every other byte b becomes the lone surrogate U+DC00 + b, which
// toNativeBytes turns back into b, so such a name survives the trip through
// a Text. toNativeBytes refuses any other lone surrogate.
std::u16string fromNativeBytes(std::string_view s);
std::optional<std::string> toNativeBytes(std::u16string_view s);

// UTF-8 for a terminal: a text from a server may carry escape sequences that
// retitle the window or overwrite the line, so C0 controls, DEL and the 8-bit
// C1 controls come out as "\x1B" or "\u009B".
// Lone surrogates become U+FFFD.
std::string printable(std::u16string_view s);
std::string printable(std::string_view utf8);
// The same for a text of several lines (a box's): CR LF, CR and LF become
// "\n", every other control character is escaped.
std::string printableLines(std::u16string_view s);

// Equality of two texts compared as bytes: char_traits<char16_t> compares
// one character at a time, and the per-chunk texts are compared after every
// chunk.
inline bool sameText(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

} // namespace dl
