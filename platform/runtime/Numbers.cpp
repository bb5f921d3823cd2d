// Number conversions with the automation rules.
#include "platform/runtime/Numbers.h"

#include "platform/runtime/AsciiHttp.h"

#include <charconv>
#include <cmath>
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

} // namespace dl
