// Number conversions with the automation rules: halves to even, overflow is an
// error, text parsed with surrounding blanks allowed.
#pragma once

#include <cstdint>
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

} // namespace dl
