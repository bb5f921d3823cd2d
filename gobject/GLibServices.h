// Platform services for a GLib host: the pump iterates the thread's default
// main context, and the boxes are handed to the host, which may answer them.
#pragma once

#include "platform/services/SystemServices.h"

#include <functional>
#include <optional>
#include <string>

namespace dl::glib {

// What the object offers its services: whether a host answers boxes, and the
// boxes themselves. An empty answer is nobody's answer, and the box then takes
// its default one: No (which never deletes a file) or OK, the text offered.
struct BoxHandlers {
    std::function<bool()> canAsk;
    std::function<std::optional<int>(std::u16string_view text, std::u16string_view title, int style)> messageBox;
    std::function<std::optional<std::u16string>(std::u16string_view prompt, std::u16string_view title,
                                                std::u16string_view defaultAnswer)>
        inputBox;
};

class GLibServices final : public SystemServices, public ReadableWait {
public:
    explicit GLibServices(BoxHandlers handlers) : handlers_(std::move(handlers)) {}

    bool canAsk() override;
    void pumpMessages(int maxWaitMs) override;
    // The main context with the descriptor watched by a GSource of its own.
    void pumpUntilReadable(int fd, int maxWaitMs) override;
    int messageBox(std::u16string_view text, std::u16string_view title, int style) override;
    std::u16string inputBox(std::u16string_view prompt, std::u16string_view title,
                            std::u16string_view defaultAnswer) override;

private:
    BoxHandlers handlers_;
};

} // namespace dl::glib
