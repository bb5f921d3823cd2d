// Platform services for a Qt host: the thread's event loop as the message
// pump, QMessageBox and QInputDialog as the modal boxes.
#pragma once

#include "platform/services/SystemServices.h"

namespace dl {

class QtServices : public SystemServices, public ReadableWait {
public:
    // Only a GUI application with a window system can show a box.
    bool canAsk() override;
    void pumpMessages(int maxWaitMs) override;
    // Qt's event loop with the descriptor watched (QSocketNotifier).
    void pumpUntilReadable(int fd, int maxWaitMs) override;
    int messageBox(std::u16string_view text, std::u16string_view title, int style) override;
    std::u16string inputBox(std::u16string_view prompt, std::u16string_view title,
                            std::u16string_view defaultAnswer) override;
};

} // namespace dl
