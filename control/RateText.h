// The texts of the Rate and TimeLeft events.
#pragma once

#include <string>

namespace dl {

// Bytes per second as "N Bytes/S" or "N.NN KB/S"; empty where no unit applies
// (negative, strictly between 1023 and 1024, above 1048575).
std::u16string FormatRate(double bytesPerSecond, char16_t decimalSeparator);
std::u16string FormatRate(double bytesPerSecond); // the user's locale

// Seconds left as "N sec", "M min S sec" or "H hr M min". Throws
// OverflowError when the minutes of the hour form leave the Long range.
std::u16string FormatTimeLeft(float secondsLeft);

// The two texts of a download loop, each rebuilt only when the figure it
// shows changes: the same texts as FormatRate and FormatTimeLeft, without
// building them anew after every chunk. A reference stays valid until the
// next call of the same member.
class RateTexts {
public:
    const std::u16string& rate(double bytesPerSecond); // the user's locale
    const std::u16string& timeLeft(float secondsLeft); // throws as FormatTimeLeft does

private:
    std::u16string rate_, time_;
    bool rateValid_ = false, timeValid_ = false;
    int rateRange_ = 0, timeRange_ = 0;
    long long rateValue_ = 0, timeA_ = 0, timeB_ = 0;
    // Figures well inside the one a text shows, whose text is the same
    // without working it out: a fast download's after most chunks.
    double rateLo_ = 1, rateHi_ = 0;
    float timeLo_ = 1, timeHi_ = 0;
};

// The decimal separator of the user's numeric locale: the product's one
// source of it, decimalSeparator().
char16_t userDecimalSeparator();

} // namespace dl
