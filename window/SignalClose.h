// Fetchpane's answer to SIGTERM, SIGINT and SIGHUP (a session that ends, a
// launcher that stops it, the terminal it came from closing): the window
// closes as at its Cancel button, so the download is cancelled and what
// arrived is written out; the program then ends by the same signal.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace dl::window {

class SignalClose : public QObject {
public:
    // `close` runs on the window's thread, from its event loop or the
    // control's pump, once per signal.
    explicit SignalClose(std::function<void()> close);
    ~SignalClose() override; // the dispositions as they were

    // The first signal that came, 0 for none.
    int caught() const;

private:
    std::function<void()> close_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace dl::window
