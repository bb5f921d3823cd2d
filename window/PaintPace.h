// The pace at which the window draws figures that change far more often than
// anyone can read them: the latest figures at the event loop's next pass, and
// no drawing sooner than an interval after the last one. What changes
// meanwhile is drawn at the interval's end, so the last figures are never
// left undrawn.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <functional>

namespace dl::window {

class PaintPace {
public:
    PaintPace(std::chrono::milliseconds interval, std::function<void()> draw);

    // The figures changed: `draw` runs at the event loop's next pass, or at
    // the end of the interval that the last drawing started.
    void changed();
    // Draws now; the interval starts anew and nothing stays pending.
    void drawNow();
    // Whether a drawing is pending.
    bool pending() const { return timer_.isActive(); }

private:
    std::chrono::milliseconds interval_;
    std::function<void()> draw_;
    QTimer timer_;
    QElapsedTimer sinceDrawn_;
};

} // namespace dl::window
