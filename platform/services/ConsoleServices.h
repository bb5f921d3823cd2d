// Platform services for a terminal host: the boxes become prompts on the
// terminal, and the pump serves Ctrl-C. The library's own services for a
// host without a window system, too.
#pragma once

#include "platform/services/SystemServices.h"

#include <atomic>
#include <cstdio>
#include <functional>

namespace dl {

class ConsoleServices : public SystemServices, public ReadableWait {
public:
    ConsoleServices(std::FILE* in, std::FILE* out) : in_(in), out_(out) {}

    // Run at every pump, so an interrupt reaches the control inside a wait.
    std::function<void()> onPump;

    // Only a terminal that is not at its end can answer a prompt.
    bool canAsk() override;
    // A question was due that nobody could answer (canAsk() said no).
    bool refusedToAsk() const { return refusedToAsk_; }
    void pumpMessages(int maxWaitMs) override;
    // Sleeps in poll() on the descriptor: a signal ends it early too.
    void pumpUntilReadable(int fd, int maxWaitMs) override;
    int messageBox(std::u16string_view text, std::u16string_view title, int style) override;
    std::u16string inputBox(std::u16string_view prompt, std::u16string_view title,
                            std::u16string_view defaultAnswer) override;

private:
    bool readLine(std::string& line);
    std::FILE* in_;
    std::FILE* out_;
    bool refusedToAsk_ = false;
};

} // namespace dl
