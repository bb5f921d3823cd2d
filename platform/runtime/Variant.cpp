// Variant coercions.
#include "platform/runtime/Variant.h"

#include "platform/runtime/Numbers.h"
#include "platform/runtime/Text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace dl::com {

namespace {

// Turns the OverflowError of toLongRounded into nullopt, the way the coercions report a number out
// of range.
std::optional<std::int32_t> roundToLong(double d)
{
    try {
        return toLongRounded(d);
    } catch (const OverflowError&) {
        return std::nullopt;
    }
}

// to_chars ignores the locale and writes the shortest digits that read back as the same T. A
// Single must therefore stay a float: 0.1f gives "0.1", but widened to double it would give
// 0.10000000149011612.
template <class T>
std::u16string numberText(T v)
{
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return fromUtf8(std::string_view(buf, ec == std::errc{} ? static_cast<std::size_t>(p - buf) : 0));
}

} // namespace

void Variant::assignText(std::u16string_view text)
{
    if (auto* t = std::get_if<std::u16string>(&v_))
        t->assign(text);
    else
        v_.emplace<std::u16string>(text);
}

std::optional<Flag> Variant::toFlag() const
{
    if (auto f = get<Flag>())
        return *f;
    if (auto t = get<std::u16string>()) {
        if (*t == u"True")
            return kTrue;
        if (*t == u"False")
            return kFalse;
    }
    auto d = toDouble();
    if (!d)
        return std::nullopt;
    // NaN compares unequal to 0 and so becomes kTrue.
    return *d != 0 ? kTrue : kFalse;
}

std::optional<std::int32_t> Variant::toLong() const
{
    // type() is the index of the alternative held, so the get<>() of each case is never null. This
    // holds only while VarType and the alternatives of v_ keep the same order.
    switch (type()) {
    case VarType::Empty: return 0;
    case VarType::Flag: return get<Flag>()->value;
    case VarType::Long: return *get<std::int32_t>();
    case VarType::Single: return roundToLong(*get<float>());
    case VarType::Double: return roundToLong(*get<double>());
    case VarType::Int64: {
        const std::int64_t v = *get<std::int64_t>();
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        return static_cast<std::int32_t>(v);
    }
    case VarType::Text: {
        // Text that parseLong declines is tried as a Double and then rounded, or refused when out
        // of range.
        if (auto l = parseLong(*get<std::u16string>()))
            return l;
        if (auto d = parseDouble(*get<std::u16string>()))
            return roundToLong(*d);
        return std::nullopt;
    }
    }
    return std::nullopt;
}

// The common path of toFlag(), toSingle() and toInt64() for types they do not handle themselves.
std::optional<double> Variant::toDouble() const
{
    switch (type()) {
    case VarType::Empty: return 0.0;
    case VarType::Flag: return get<Flag>()->value;
    case VarType::Long: return *get<std::int32_t>();
    case VarType::Single: return *get<float>();
    case VarType::Double: return *get<double>();
    case VarType::Text: return parseDouble(*get<std::u16string>());
    // Past 2^53 this may round to a neighbouring value, which is why toInt64() returns a held
    // Int64 before it comes here.
    case VarType::Int64: return static_cast<double>(*get<std::int64_t>());
    }
    return std::nullopt;
}

std::optional<std::int64_t> Variant::toInt64() const
{
    if (auto v = get<std::int64_t>())
        return *v;
    if (auto t = get<std::u16string>()) {
        // Whole numbers past 2^53 would lose digits on the way through a Double.
        std::string ascii;
        for (char16_t c : *t) {
            if (c > 0x7F)
                return std::nullopt;
            ascii += static_cast<char>(c);
        }
        std::int64_t v = 0;
        const char* end = ascii.data() + ascii.size();
        auto [p, ec] = std::from_chars(ascii.data(), end, v);
        if (ec == std::errc{} && p == end && !ascii.empty())
            return v;
    }
    auto d = toDouble();
    // 2^63 itself is out of range; every Double below it converts exactly.
    if (!d || !std::isfinite(*d) || *d >= 9223372036854775808.0 || *d < -9223372036854775808.0)
        return std::nullopt;
    // Halves go to the even neighbour in the default rounding mode: 2.5 gives 2, 3.5 gives 4.
    // Doubles near 2^63 are already whole, so rounding cannot leave the checked range.
    return static_cast<std::int64_t>(std::nearbyint(*d));
}

std::optional<float> Variant::toSingle() const
{
    auto d = toDouble();
    if (!d)
        return std::nullopt;
    // A finite value such as 1e39 is refused before the cast, while infinities and NaN pass
    // through as Singles.
    if (std::isfinite(*d) && std::fabs(*d) > std::numeric_limits<float>::max())
        return std::nullopt;
    return static_cast<float>(*d);
}

std::u16string Variant::toText() const
{
    switch (type()) {
    case VarType::Empty: return {};
    // Any non-zero Flag reads "True", even one for which isTrue() is false, such as 1.
    case VarType::Flag: return get<Flag>()->value != 0 ? u"True" : u"False";
    case VarType::Long: return numberText(*get<std::int32_t>());
    case VarType::Single: return numberText(*get<float>());
    case VarType::Double: return numberText(*get<double>());
    case VarType::Text: return *get<std::u16string>();
    case VarType::Int64: return numberText(*get<std::int64_t>());
    }
    return {};
}

const char* typeName(VarType t)
{
    switch (t) {
    case VarType::Empty: return "Empty";
    case VarType::Flag: return "Flag";
    case VarType::Long: return "Long";
    case VarType::Single: return "Single";
    case VarType::Double: return "Double";
    case VarType::Text: return "Text";
    case VarType::Int64: return "Int64";
    }
    return "?";
}

} // namespace dl::com
