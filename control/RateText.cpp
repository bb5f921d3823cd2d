// Rate and time-left texts. The larger unit is rounded down while the smaller
// one is rounded from the whole value and reduced modulo 60, without carry:
// hosts have shown these texts this way for years.
#include "control/RateText.h"

#include "platform/runtime/Numbers.h"
#include "platform/runtime/Text.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <string>

namespace dl {

namespace {

std::u16string digits(long long v) { return fromUtf8(std::to_string(v)); }

// `hundredths` / 100 in plain decimal form, no trailing zeros.
std::u16string decimalText(long long hundredths, char16_t sep)
{
    const bool negative = hundredths < 0;
    const long long a = negative ? -hundredths : hundredths;
    std::u16string out = (negative ? u"-" : u"") + digits(a / 100);
    long long frac = a % 100;
    if (frac != 0) {
        out.push_back(sep);
        out.push_back(static_cast<char16_t>(u'0' + frac / 10));
        if (frac % 10 != 0)
            out.push_back(static_cast<char16_t>(u'0' + frac % 10));
    }
    return out;
}

} // namespace

std::u16string FormatRate(double s, char16_t sep)
{
    if (s >= 0 && s <= 1023)
        return digits(static_cast<long long>(std::nearbyint(s))) + u" Bytes/S";
    if (s >= 1024 && s <= 1048575)
        return decimalText(static_cast<long long>(std::nearbyint(s / 1024 * 100)), sep) + u" KB/S";
    return {};
}

std::u16string FormatRate(double s) { return FormatRate(s, userDecimalSeparator()); }

std::u16string FormatTimeLeft(float xs)
{
    const double x = xs;
    if (x >= 0 && x <= 59)
        return digits(static_cast<long long>(std::round(x))) + u" sec"; // halves away from zero
    if (x >= 60 && x <= 3599) {
        const long long minutes = static_cast<long long>(std::floor(x / 60));
        const long long seconds = toLongRounded(x) % 60;
        return digits(minutes) + u" min " + digits(seconds) + u" sec";
    }
    const std::int32_t minutes = toLongRounded(x / 60) % 60; // may throw: the caller's error path
    const long long hours = static_cast<long long>(std::floor(x / 3600));
    return digits(hours) + u" hr " + digits(minutes) + u" min";
}

char16_t userDecimalSeparator()
{
    static const char16_t sep = [] {
        char16_t c = u'.';
        if (locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0))) {
            const std::u16string radix = fromUtf8(nl_langinfo_l(RADIXCHAR, loc));
            if (radix.size() == 1)
                c = radix[0];
            freelocale(loc);
        }
        return c;
    }();
    return sep;
}

} // namespace dl
