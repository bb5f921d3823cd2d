// Rate and time-left texts. The larger unit is rounded down while the smaller
// one is rounded from the whole value and reduced modulo 60, without carry:
// hosts have shown these texts this way for years.
#include "control/RateText.h"

#include "downloader/Numbers.h"
#include "downloader/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace dl {

namespace {

// The texts are built in a small buffer and stored in one step: after every
// chunk when the figure moves.
class TextBuffer {
public:
    void push(char16_t c) { *end_++ = c; }
    template <std::size_t N>
    void append(const char16_t (&s)[N])
    {
        for (std::size_t i = 0; i + 1 < N; ++i)
            push(s[i]);
    }
    void digits(long long v)
    {
        char16_t tmp[24];
        char16_t* p = tmp + 24;
        unsigned long long a = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            *--p = static_cast<char16_t>(u'0' + a % 10);
            a /= 10;
        } while (a != 0);
        if (v < 0)
            *--p = u'-';
        while (p != tmp + 24)
            push(*p++);
    }
    void storeIn(std::u16string& out) const { out.assign(buf_, static_cast<std::size_t>(end_ - buf_)); }

private:
    char16_t buf_[96]; // two 20-digit numbers and the longest unit text fit
    char16_t* end_ = buf_;
};

// `hundredths` / 100 in plain decimal form, no trailing zeros.
void appendDecimal(TextBuffer& out, long long hundredths, char16_t sep)
{
    if (hundredths < 0)
        out.push(u'-');
    const long long a = hundredths < 0 ? -hundredths : hundredths;
    out.digits(a / 100);
    const long long frac = a % 100;
    if (frac != 0) {
        out.push(sep);
        out.push(static_cast<char16_t>(u'0' + frac / 10));
        if (frac % 10 != 0)
            out.push(static_cast<char16_t>(u'0' + frac % 10));
    }
}

// What a text shows, worked out without building it: the range and its one
// or two whole numbers.
struct Figure {
    int range = 0; // 0: the empty text
    long long a = 0, b = 0;
    bool operator==(const Figure&) const = default;
};

Figure rateFigure(double s)
{
    if (s >= 0 && s <= 1023)
        return {1, static_cast<long long>(std::nearbyint(s)), 0};
    if (s >= 1024 && s <= 1048575)
        return {2, static_cast<long long>(std::nearbyint(s / 1024 * 100)), 0};
    return {};
}

void appendRate(TextBuffer& out, const Figure& f, char16_t sep)
{
    if (f.range == 1) {
        out.digits(f.a);
        out.append(u" Bytes/S");
    } else if (f.range == 2) {
        appendDecimal(out, f.a, sep);
        out.append(u" KB/S");
    }
}

Figure timeLeftFigure(float xs)
{
    const double x = xs;
    if (x >= 0 && x <= 59)
        return {1, static_cast<long long>(std::round(x)), 0}; // halves away from zero
    if (x >= 60 && x <= 3599)
        return {2, static_cast<long long>(std::floor(x / 60)), toLongRounded(x) % 60};
    const std::int32_t minutes = toLongRounded(x / 60) % 60; // may throw: the caller's error path
    return {3, static_cast<long long>(std::floor(x / 3600)), minutes};
}

void appendTimeLeft(TextBuffer& out, const Figure& f)
{
    out.digits(f.a);
    if (f.range == 1) {
        out.append(u" sec");
        return;
    }
    if (f.range == 2)
        out.append(u" min ");
    else
        out.append(u" hr ");
    out.digits(f.b);
    if (f.range == 2)
        out.append(u" sec");
    else
        out.append(u" min");
}

} // namespace

std::u16string FormatRate(double s, char16_t sep)
{
    TextBuffer b;
    appendRate(b, rateFigure(s), sep);
    std::u16string out;
    b.storeIn(out);
    return out;
}

std::u16string FormatRate(double s) { return FormatRate(s, userDecimalSeparator()); }

std::u16string FormatTimeLeft(float x)
{
    TextBuffer b;
    appendTimeLeft(b, timeLeftFigure(x));
    std::u16string out;
    b.storeIn(out);
    return out;
}

// The figures rounded to the same whole number `a` as the one shown lie
// within half of one of it; a quarter less keeps clear of every rounding at
// the edge. Only where that stays inside the text's own range.
constexpr double kClearOfTheEdge = 0.375;

const std::u16string& RateTexts::rate(double bytesPerSecond)
{
    if (bytesPerSecond > rateLo_ && bytesPerSecond < rateHi_) // false for NaN
        return rate_;
    const Figure f = rateFigure(bytesPerSecond);
    if (!rateValid_ || f.range != rateRange_ || f.a != rateValue_) {
        TextBuffer b;
        appendRate(b, f, userDecimalSeparator());
        b.storeIn(rate_);
        rateValid_ = true;
        rateRange_ = f.range;
        rateValue_ = f.a;
    }
    rateLo_ = 1, rateHi_ = 0;
    if (f.range == 2) {
        // The hundredths of a KB a second: s / 1024 * 100.
        const double a = static_cast<double>(f.a);
        rateLo_ = std::max(1024.0, (a - kClearOfTheEdge) / 100 * 1024);
        rateHi_ = std::min(1048575.0, (a + kClearOfTheEdge) / 100 * 1024);
    }
    return rate_;
}

const std::u16string& RateTexts::timeLeft(float secondsLeft)
{
    if (secondsLeft >= timeLo_ && secondsLeft <= timeHi_) // false for NaN
        return time_;
    const Figure f = timeLeftFigure(secondsLeft);
    if (!timeValid_ || f.range != timeRange_ || f.a != timeA_ || f.b != timeB_) {
        TextBuffer b;
        appendTimeLeft(b, f);
        b.storeIn(time_);
        timeValid_ = true;
        timeRange_ = f.range;
        timeA_ = f.a;
        timeB_ = f.b;
    }
    timeLo_ = 1, timeHi_ = 0;
    if (f.range == 1) {
        // Whole seconds up to 59; past it another range begins.
        const auto a = static_cast<float>(f.a);
        timeLo_ = std::max(0.0F, a - static_cast<float>(kClearOfTheEdge));
        timeHi_ = std::min(59.0F, a + static_cast<float>(kClearOfTheEdge));
    }
    return time_;
}

char16_t userDecimalSeparator() { return decimalSeparator(); }

} // namespace dl
