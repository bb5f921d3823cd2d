// The texts the window draws from its stored values: byte counts, the speed,
// the caption and the Open rule. Plain functions, no widgets.
#pragma once

#include <string>
#include <string_view>

namespace dl::window {

// n bytes as " bytes", " kb", " mb" or " gb" (each step taken only when the
// value is strictly above 1000), two decimals rounded half to even, no
// grouping, no trailing zeros, `decimalPoint` between the parts.
std::u16string byteCountText(double n, char16_t decimalPoint);

// The speed label's text: every "KB/S" becomes "k/sec".
std::u16string speedText(std::u16string_view rate);

// "N% Downloaded: file".
std::u16string captionText(std::u16string_view percent, std::u16string_view file);

// Percent from the bar's value and maximum in Single arithmetic, halves to
// even: "N%".
std::u16string percentText(float value, float maximum);

// percentText for a bar that moves after every chunk: the text is built anew
// only when the number it shows changes. The reference stays valid until the
// next call.
class PercentText {
public:
    const std::u16string& text(float value, float maximum);

private:
    std::u16string text_;
    long long figure_ = 0;
    bool valid_ = false;
};

// The tick's Open rule: true enables Command3, false disables it, and the
// button is left alone when the window has completed (Command1 reads "Close").
enum class OpenButton { Enable, Disable, Leave };
OpenButton openButtonRule(std::u16string_view curFile, std::u16string_view command1Caption);

} // namespace dl::window
