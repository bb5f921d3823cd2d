// The window's display texts.
#include "window/Display.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace dl::window {

namespace {

// Widens char by char, which is right for ASCII only: a multi-byte UTF-8 character would fall
// apart into separate units.
std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// q / d rounded half to even, for d > 0 and q >= 0.
std::int64_t divideHalfEven(std::int64_t q, std::int64_t d)
{
    // With d = 1000, 100500 leaves a tie on the even 100 and stays 100, while 101500 leaves a tie
    // on the odd 101 and becomes 102.
    std::int64_t r = q / d;
    const std::int64_t rem = q % d;
    if (rem * 2 > d || (rem * 2 == d && (r % 2) != 0))
        ++r;
    return r;
}

} // namespace

std::u16string byteCountText(double n, char16_t decimalPoint)
{
    static const char16_t* const kUnits[] = {u" bytes", u" kb", u" mb", u" gb"};
    double v = n;
    int divisions = 0;
    // Exactly 1000 stays "1000 bytes", and 1000000 stops after one step as "1000 kb". Negative
    // values take no step and stay in bytes.
    while (divisions < 3 && v > 1000) {
        v /= 1000;
        ++divisions;
    }
    // Whole byte counts are divided exactly, so a count such as 1005 rounds
    // from its true value rather than from the nearest double.
    std::int64_t hundredths;
    // The bound keeps the count times 100 below 1e15, well inside 64 bits.
    const bool whole = std::isfinite(n) && n == std::floor(n) && std::fabs(n) < 1.0e13;
    if (whole) {
        const std::int64_t count = static_cast<std::int64_t>(n);
        std::int64_t divisor = 1;
        for (int i = 0; i < divisions; ++i)
            divisor *= 1000;
        const bool negative = count < 0;
        const std::int64_t magnitude = negative ? -count : count;
        hundredths = divisions == 0 ? magnitude * 100 : divideHalfEven(magnitude * 100, divisor);
        if (negative)
            hundredths = -hundredths;
    } else if (std::isfinite(v)) {
        // nearbyint follows the current rounding mode, which by default takes halves to even like
        // the exact branch.
        hundredths = static_cast<std::int64_t>(std::nearbyint(v * 100));
    } else {
        // NaN never enters the loop and gives "0 bytes"; positive infinity runs through all three
        // steps and gives "inf gb".
        return ascii(std::isnan(v) ? "0" : v > 0 ? "inf" : "-inf") + kUnits[divisions];
    }
    const bool negative = hundredths < 0;
    const std::int64_t m = negative ? -hundredths : hundredths;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict" // GCC bug 105329: a false overlap at -O3
#endif
    // The sign is written separately because the whole part may be 0: -0.5 has -50 hundredths and
    // must read "-0.5 bytes".
    std::u16string text = ascii((negative ? "-" : "") + std::to_string(m / 100));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    const std::int64_t frac = m % 100;
    // 105 hundredths give "1.05", 150 give "1.5" and 100 give "1".
    if (frac != 0) {
        text.push_back(decimalPoint);
        text.push_back(static_cast<char16_t>(u'0' + frac / 10));
        if (frac % 10 != 0)
            text.push_back(static_cast<char16_t>(u'0' + frac % 10));
    }
    return text + kUnits[divisions];
}

std::u16string speedText(std::u16string_view rate)
{
    std::u16string out;
    // The index moves inside the body, by four on a match and by one otherwise. Near the end
    // substr returns a shorter piece, which cannot match.
    for (std::size_t i = 0; i < rate.size();) {
        if (rate.substr(i, 4) == u"KB/S") {
            out += u"k/sec";
            i += 4;
        } else {
            out.push_back(rate[i++]);
        }
    }
    return out;
}

std::u16string captionText(std::u16string_view percent, std::u16string_view file)
{
    return std::u16string(percent) + u" Downloaded: " + std::u16string(file);
}

namespace {

// The whole number percentText shows; a ratio that is no number shows 0.
long long percentFigure(float value, float maximum)
{
    const float ratio = value / maximum * 100.0f;
    // A maximum of 0 makes the ratio infinite or NaN, and converting either to an integer would be
    // undefined.
    return std::isfinite(ratio) ? static_cast<long long>(std::nearbyint(ratio)) : 0;
}

std::u16string percentOf(long long figure) { return ascii(std::to_string(figure)) + u"%"; }

} // namespace

std::u16string percentText(float value, float maximum) { return percentOf(percentFigure(value, maximum)); }

const std::u16string& PercentText::text(float value, float maximum)
{
    const long long figure = percentFigure(value, maximum);
    // figure_ starts at 0, so without valid_ a first call at 0% would return the empty text.
    if (!valid_ || figure != figure_) {
        text_ = percentOf(figure);
        figure_ = figure;
        valid_ = true;
    }
    return text_;
}

OpenButton openButtonRule(std::u16string_view curFile, std::u16string_view command1Caption)
{
    // Tested before the caption, so an mp3 name enables the button even once Command1 reads
    // "Close". The match is case-sensitive and needs no dot.
    if (curFile.size() >= 3 && curFile.substr(curFile.size() - 3) == u"mp3")
        return OpenButton::Enable;
    if (command1Caption != u"Close")
        return OpenButton::Disable;
    return OpenButton::Leave;
}

} // namespace dl::window
