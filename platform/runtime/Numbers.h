// Number conversions with the automation rules: halves to even, overflow is an
// error, text parsed with surrounding blanks allowed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dl {

class OverflowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Rounds half to even to a Long; throws OverflowError outside the Long range
// or for NaN.
std::int32_t toLongRounded(double d);

// Text to Long: blanks around a decimal integer with optional sign; nullopt
// for empty text, no number, trailing junk or a value beyond the Long range.
std::optional<std::int32_t> parseLong(std::u16string_view text);
std::optional<double> parseDouble(std::u16string_view text);

// The decimal separator of every number text the product shows, in the
// control and in the window alike: that of the numeric locale the C library
// puts in place. A host that set a locale of its own (as Qt's applications do
// from the environment) gets that one's; one that set none gets the one
// setlocale(LC_ALL, "") would set, which is C when any category the
// environment names is not installed, whatever a name such as LANG says.
// Worked out once per process.
char16_t decimalSeparator();

// What decimalSeparator() is made of: the locale the environment names for
// numbers (LC_ALL, LC_NUMERIC, LANG, the first that is set; else "C"), and a
// numeric locale's separator ("." where it cannot be loaded).
std::string numericLocaleName(const std::function<const char*(const char*)>& env);
char16_t decimalSeparatorOf(const std::string& localeName);

} // namespace dl
