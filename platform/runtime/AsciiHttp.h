// ASCII and HTTP helpers over narrow and UTF-16 text alike: blanks, case,
// trimming, decimal numbers, the one reader of a Content-Range value, and an
// address without its user name and password.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace dl::ascii {

// HTTP's optional whitespace: space and tab.
template <class C>
constexpr bool isBlank(C c)
{
    return c == C(' ') || c == C('\t');
}
// Blanks and line ends.
template <class C>
constexpr bool isSpace(C c)
{
    return isBlank(c) || c == C('\r') || c == C('\n');
}
template <class C>
constexpr C lower(C c)
{
    return c >= C('A') && c <= C('Z') ? static_cast<C>(c - C('A') + C('a')) : c;
}

// Without the blanks at either end.
template <class C>
constexpr std::basic_string_view<C> trim(std::basic_string_view<C> s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}
// Without the blanks and line ends at either end.
template <class C>
constexpr std::basic_string_view<C> trimSpace(std::basic_string_view<C> s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// `a` equals the ASCII text `b` but for the case of its letters.
template <class C>
constexpr bool equalsIgnoreCase(std::basic_string_view<C> a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != C(lower(b[i])))
            return false;
    return true;
}
inline bool equalsIgnoreCase(std::string_view a, std::string_view b) { return equalsIgnoreCase<char>(a, b); }
inline bool startsWithIgnoreCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// A decimal non-negative number filling the text but for blanks and line ends
// at either end; nullopt otherwise, and when it does not fit.
template <class C>
constexpr std::optional<std::uint64_t> parseUnsigned(std::basic_string_view<C> text)
{
    text = trimSpace(text);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (C c : text) {
        if (c < C('0') || c > C('9'))
            return std::nullopt;
        const auto digit = static_cast<unsigned>(c - C('0'));
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}
inline std::optional<std::uint64_t> parseUnsigned(std::string_view text) { return parseUnsigned<char>(text); }

} // namespace dl::ascii

namespace dl {

// A Content-Range value: "bytes 1500-3999/4000", "bytes 1500-3999/*" or "bytes */4000".
struct ContentRange {
    bool valid = false;
    bool hasRange = false; // false for "bytes */total"
    std::int64_t first = 0, last = 0;
    std::optional<std::int64_t> total; // nullopt for "*"
};

// Valid only when the range lies in the file: first <= last < total.
template <class C>
constexpr ContentRange parseContentRange(std::basic_string_view<C> v)
{
    using namespace ascii;
    using View = std::basic_string_view<C>;
    auto number = [](View s) -> std::optional<std::int64_t> {
        const auto n = parseUnsigned(trim(s));
        if (!n || *n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(*n);
    };
    ContentRange r;
    v = trim(v);
    if (v.size() < 6 || !equalsIgnoreCase(v.substr(0, 5), "bytes") || v[5] != C(' '))
        return r;
    v = trim(v.substr(6));
    const auto slash = v.find(C('/'));
    if (slash == View::npos)
        return r;
    const View total = trim(v.substr(slash + 1));
    if (!(total.size() == 1 && total[0] == C('*'))) {
        r.total = number(total);
        if (!r.total)
            return r;
    }
    const View range = trim(v.substr(0, slash));
    if (range.size() == 1 && range[0] == C('*')) {
        r.valid = r.total.has_value();
        return r;
    }
    const auto dash = range.find(C('-'));
    if (dash == View::npos)
        return r;
    const auto first = number(range.substr(0, dash));
    const auto last = number(range.substr(dash + 1));
    if (!first || !last || *first > *last || (r.total && *last >= *r.total))
        return r;
    r.first = *first;
    r.last = *last;
    r.hasRange = true;
    r.valid = true;
    return r;
}
inline ContentRange parseContentRange(std::string_view v) { return parseContentRange<char>(v); }
inline ContentRange parseContentRange(std::u16string_view v) { return parseContentRange<char16_t>(v); }

// An address without the user name and password the transfer would send with
// it, for every text that is shown, logged or recorded. The authority is read
// as libcurl reads it, which is RFC 3986's rule where the address has a
// scheme and "//": after a scheme followed by ":/" and its slashes; without
// such a scheme from the start, as libcurl then takes the address for http
// (so "user:pw@h/x", and "mailto:a@b" too, is fetched with a user and a
// password). It ends at the first "/", "?" or "#", and its user information
// runs to its last "@".
template <class C>
std::basic_string<C> withoutUserInfo(std::basic_string_view<C> url)
{
    const auto alpha = [](C c) { return (c >= C('a') && c <= C('z')) || (c >= C('A') && c <= C('Z')); };
    std::size_t start = 0;
    if (!url.empty() && alpha(url[0])) {
        std::size_t i = 1;
        while (i < url.size() && (alpha(url[i]) || (url[i] >= C('0') && url[i] <= C('9')) || url[i] == C('+') ||
                                  url[i] == C('-') || url[i] == C('.')))
            ++i;
        if (i + 1 < url.size() && url[i] == C(':') && url[i + 1] == C('/')) {
            start = i + 1;
            while (start < url.size() && url[start] == C('/'))
                ++start;
        }
    }
    constexpr C kEnds[] = {C('/'), C('?'), C('#'), C(0)};
    const std::size_t end = std::min(url.find_first_of(kEnds, start), url.size());
    const auto at = url.substr(start, end - start).rfind(C('@'));
    if (at == std::basic_string_view<C>::npos)
        return std::basic_string<C>(url);
    return std::basic_string<C>(url.substr(0, start)) + std::basic_string<C>(url.substr(start + at + 1));
}
inline std::string withoutUserInfo(std::string_view url) { return withoutUserInfo<char>(url); }
inline std::u16string withoutUserInfo(std::u16string_view url) { return withoutUserInfo<char16_t>(url); }

} // namespace dl
