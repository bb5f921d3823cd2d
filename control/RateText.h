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

// The decimal separator of the user's numeric locale.
char16_t userDecimalSeparator();

} // namespace dl
