// The one seam between the control and the platform it runs on: message pump,
// modal boxes, clock and connection state.
// The real implementations are chosen in one place; hosts and tests may hand
// the control their own (ControlSite::services()).
#pragma once

#include "downloader/MessagePump.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace dl {

// Button codes and style numbers of the platform's message box.
namespace box {
constexpr int kOk = 1;
constexpr int kCancel = 2;
constexpr int kYes = 6;
constexpr int kNo = 7;

constexpr int kStyleOk = 0;
constexpr int kStyleYesNo = 4;
constexpr int kIconError = 16;
constexpr int kIconWarning = 48;
constexpr int kIconInformation = 64;
constexpr int kButtonMask = 0x0F;
constexpr int kIconMask = 0xF0;
} // namespace box

struct ConnectionState {
    std::uint32_t result = 0; // non-zero: connected
    std::uint32_t flags = 0; // 1 modem, 2 LAN, 4 proxy
};

class PlatformServices : public MessagePump {
public:
    // False when nobody can answer a box (no terminal, no window system); the
    // control then refuses what needs an answer instead of guessing one.
    virtual bool canAsk() { return true; }
    // Modal; returns the button pressed (box::kOk, kYes, kNo...). An empty
    // title means the platform's default caption.
    virtual int messageBox(std::u16string_view text, std::u16string_view title, int style) = 0;
    // Modal; returns the text typed, or the empty text on Cancel.
    virtual std::u16string inputBox(std::u16string_view prompt, std::u16string_view title,
                                    std::u16string_view defaultAnswer) = 0;
    // Seconds since local midnight, with fraction.
    virtual float clockSeconds() = 0;
    virtual ConnectionState connectionState() = 0;
};

} // namespace dl
