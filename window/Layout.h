// The controls of Form2 as the designer lays them out: name, kind, parent,
// position and size in twips, initial text and look. Form2 builds its widgets
// from this table with the forms' one builder; tests walk the same table.
#pragma once

#include "platform/qt/FormTable.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace dl::window {

// Texts the program chooses itself.
inline constexpr char16_t kSaveToPlaceholder[] = u"Save To: ~/My Downloaded Files";
inline constexpr char16_t kCreditLine[] =
    u"Thanks to the authors of the Downloader control, which fetches this file for you.";
inline constexpr char16_t kCodeLink[] = u"Downloader control: source";

// Client area of the window, twips.
inline constexpr int kClientWidth = 5628;
inline constexpr int kClientHeight = 3540;

using Kind = FormKind;
using namespace look;
inline constexpr std::array<FormRow, 29> kForm2Controls{{
    {"Image1", Kind::Picture, nullptr, 96, 96, 516, 516, u":/fetchpane/fetchpane.png", kBorder},
    {"Frame2", Kind::Frame, nullptr, 672, 0, 2652, 636, u"", 0},
    {"Label3", Kind::Label, "Frame2", 96, 144, 1500, 252, u"Current Speed:", 0},
    {"CurSpeed", Kind::Label, "Frame2", 1056, 144, 1452, 252, u"0.00 k/sec", kGreen | kRight | kTransparent},
    {"Label7", Kind::Label, "Frame2", 96, 384, 2172, 204, u"Estimated Time Left:", 0},
    {"TimeLeft", Kind::Label, "Frame2", 1056, 384, 1452, 252, u"0:00", kGreen | kRight | kTransparent},
    {"Frame3", Kind::Frame, nullptr, 3360, 0, 2220, 636, u"", 0},
    {"Label5", Kind::Label, "Frame3", 96, 144, 1164, 252, u"Bytes Read:", 0},
    {"BytesRead", Kind::Label, "Frame3", 1200, 144, 876, 300, u"0", kGreen | kRight | kTransparent},
    {"Label4", Kind::Label, "Frame3", 96, 384, 1116, 204, u"Bytes Left:", 0},
    {"BytesLeft", Kind::Label, "Frame3", 1200, 384, 876, 252, u"0", kGreen | kRight | kTransparent},
    {"Frame1", Kind::Frame, nullptr, 48, 624, 5532, 1068, u"", 0},
    {"Label2", Kind::Label, "Frame1", 144, -500, 444, 156, u"URL:", 0},
    {"CurURL", Kind::Label, "Frame1", 576, -500, 4860, 204, u"", 0},
    {"Label1", Kind::Label, "Frame1", 144, 240, 924, 204, u"Current File:", kGreen},
    {"CurFile", Kind::ElidingLabel, "Frame1", 1104, 240, 4332, 204, u"", kGreen},
    {"SaveTo", Kind::ElidingLabel, "Frame1", 144, 528, 5292, 204, kSaveToPlaceholder, kGreen},
    {"CurUSER", Kind::ElidingLabel, "Frame1", 144, 816, 4860, 204, u"Current User:", kGreen},
    {"Frame4", Kind::Frame, nullptr, 48, 1632, 5532, 444, u"", 0},
    {"Progress", Kind::Progress, "Frame4", 48, 144, 4956, 252, u"", 0},
    {"Percent", Kind::Label, "Frame4", 4992, 144, 492, 252, u"0%", kCentre | kTransparent | kBold},
    {"Label6", Kind::Label, nullptr, 48, 2112, 5532, 540, kCreditLine, kGreen | kBorder},
    {"Check1", Kind::CheckBox, nullptr, 48, 2688, 5532, 204, u"Close this window when download is completed.",
     kBlue | kBold | kHand},
    {"Label8", Kind::Link, nullptr, 2736, 2928, 2856, 192, kCodeLink,
     kBlue | kUnderline | kAutoSize | kTransparent | kHand},
    // Beside the globe, never under it: its text names the user's browser.
    {"Command4", Kind::Link, nullptr, 432, 2952, 1116, 552, u"Download With Web Browser",
     kBlue | kUnderline | kTransparent | kHand},
    {"Image2", Kind::Picture, nullptr, 48, 3168, 336, 336, u":/fetchpane/browser.png", 0},
    {"Command3", Kind::Button, nullptr, 1584, 3168, 1308, 348, u"Open", 0},
    {"Command2", Kind::Button, nullptr, 2928, 3168, 1308, 348, u"Open Folder", 0},
    {"Command1", Kind::Button, nullptr, 4272, 3168, 1308, 348, u"Cancel", 0},
}};
static_assert(isSoundTable(kForm2Controls));

// The row of the control named `name`; a name the table lacks does not compile.
consteval std::size_t form2Row(std::string_view name) { return rowNamed(kForm2Controls, name); }

// The value labels that share a line with their caption, with the longest
// texts each can show: the value is drawn in a font small enough that none
// of them reaches the caption's text.
struct ValueTexts {
    std::size_t value, caption; // rows of kForm2Controls
    std::array<const char16_t*, 4> longest; // "." stands for the locale's decimal point
};
inline constexpr std::array<ValueTexts, 4> kValueTexts{{
    {form2Row("CurSpeed"), form2Row("Label3"), {u"1023.99 k/sec", u"1023 Bytes/S", u"0.00 k/sec", u""}},
    {form2Row("TimeLeft"), form2Row("Label7"), {u"59 min 59 sec", u"23 hr 59 min", u"16 min 10 sec", u"0:00"}},
    {form2Row("BytesRead"), form2Row("Label5"), {u"999.99 gb", u"999.99 mb", u"999.99 kb", u"1000 bytes"}},
    {form2Row("BytesLeft"), form2Row("Label4"), {u"999.99 gb", u"999.99 mb", u"999.99 kb", u"1000 bytes"}},
}};

} // namespace dl::window
