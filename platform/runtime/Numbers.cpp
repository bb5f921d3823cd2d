// Number conversions with the automation rules.
#include "platform/runtime/Numbers.h"

#include "platform/runtime/AsciiHttp.h"
#include "platform/runtime/Text.h"

#include <langinfo.h>
#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace dl {

std::int32_t toLongRounded(double d)
{
    if (std::isnan(d))
        throw OverflowError("overflow");
    const double r = std::nearbyint(d); // the default rounding mode is half to even
    if (r < std::numeric_limits<std::int32_t>::min() || r > std::numeric_limits<std::int32_t>::max())
        throw OverflowError("overflow");
    return static_cast<std::int32_t>(r);
}

namespace {

std::optional<std::string> trimmedAscii(std::u16string_view text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && ascii::isBlank(text[b]))
        ++b;
    while (e > b && ascii::isBlank(text[e - 1]))
        --e;
    if (b == e)
        return std::nullopt;
    std::string out;
    for (std::size_t i = b; i < e; ++i) {
        if (text[i] > 0x7F)
            return std::nullopt;
        out.push_back(static_cast<char>(text[i]));
    }
    return out;
}

// Parses the whole trimmed text as a T, with an optional leading '+'.
template <class T>
std::optional<T> parseWhole(std::u16string_view text)
{
    auto s = trimmedAscii(text);
    if (!s)
        return std::nullopt;
    const char* first = s->data();
    const char* last = first + s->size();
    if (*first == '+' && ++first != last && *first == '-')
        return std::nullopt;
    T v{};
    auto [p, ec] = std::from_chars(first, last, v);
    if (ec != std::errc{} || p != last)
        return std::nullopt;
    return v;
}

} // namespace

std::optional<std::int32_t> parseLong(std::u16string_view text)
{
    const auto v = parseWhole<std::int64_t>(text);
    if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

std::optional<double> parseDouble(std::u16string_view text) { return parseWhole<double>(text); }

namespace {

bool isCLocale(std::string_view name) { return name == "C" || name == "POSIX" || name.starts_with("C."); }

char16_t radixOf(const char* radix)
{
    const std::u16string r = fromUtf8(radix ? radix : ".");
    return r.size() == 1 ? r[0] : u'.';
}

} // namespace

std::string numericLocaleName(const std::function<const char*(const char*)>& env)
{
    for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"})
        if (const char* v = env(name); v && *v)
            return v;
    return "C";
}

char16_t decimalSeparatorOf(const std::string& localeName)
{
    // The C locales write a point; loading one costs a download of a few
    // kilobytes a noticeable part of its time.
    if (isCLocale(localeName))
        return u'.';
    char16_t c = u'.';
    if (locale_t loc = newlocale(LC_NUMERIC_MASK, localeName.c_str(), static_cast<locale_t>(0))) {
        c = radixOf(nl_langinfo_l(RADIXCHAR, loc));
        freelocale(loc);
    }
    return c;
}

char16_t decimalSeparator()
{
    static const char16_t sep = [] {
        if (const char* set = setlocale(LC_NUMERIC, nullptr); set && !isCLocale(set))
            return radixOf(nl_langinfo(RADIXCHAR));
        if (isCLocale(numericLocaleName([](const char* n) { return std::getenv(n); })))
            return u'.';
        // setlocale(LC_ALL, "") takes every category the environment names
        // or none: so does newlocale with all of them.
        char16_t c = u'.';
        if (locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0))) {
            c = radixOf(nl_langinfo_l(RADIXCHAR, loc));
            freelocale(loc);
        }
        return c;
    }();
    return sep;
}

} // namespace dl
