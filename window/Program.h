// Fetchpane as a program: the window, its control and the process's end,
// around Form2; main and the tests that run the whole program call it.
#pragma once

#include "platform/qt/QtServices.h"
#include "window/Form2.h"

#include <string>
#include <string_view>

namespace dl::window {

// The services of a window nobody can see (the offscreen platform): a box
// is written to standard error and answered as if closed unread.
class UnattendedServices : public QtServices {
public:
    bool canAsk() override;
    int messageBox(std::u16string_view text, std::u16string_view title, int style) override;
    std::u16string inputBox(std::u16string_view prompt, std::u16string_view title,
                            std::u16string_view defaultAnswer) override;
};

// The whole program: the message for a control that cannot be created (exit
// status 1), else the start-up sequence and the window's message loop. With
// closeOnSignals, a signal closes the window and, once the window and its
// control are gone, ends the process as that signal would.
int runFetchpane(Form2Options options);

} // namespace dl::window
