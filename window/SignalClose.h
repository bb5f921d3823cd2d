// Fetchpane's answer to SIGTERM, SIGINT and SIGHUP (a session that ends, a
// launcher that stops it, the terminal it came from closing): the window
// closes as at its Cancel button, so the download is cancelled and what
// arrived is written out; the program then ends by the same signal. Where
// no file is open, as in the wait for the reply's headers, which a cancel
// does not shorten, the program ends at once.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace dl::window {

class SignalClose : public QObject {
public:
    // `close` runs on the window's thread, from its event loop or the
    // control's pump, once per signal. When it returns true nothing is left
    // to write out, and the process ends by the signal there and then.
    explicit SignalClose(std::function<bool()> close);
    ~SignalClose() override; // the dispositions as they were

    // The first signal that came, 0 for none.
    int caught() const;

private:
    std::function<bool()> close_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace dl::window
