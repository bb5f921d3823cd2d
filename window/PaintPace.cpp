#include "window/PaintPace.h"

#include <algorithm>

namespace dl::window {

PaintPace::PaintPace(std::chrono::milliseconds interval, std::function<void()> draw)
    : interval_(interval), draw_(std::move(draw))
{
    timer_.setSingleShot(true);
    // A coarse timer may end an interval early.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { drawNow(); });
}

void PaintPace::changed()
{
    if (timer_.isActive())
        return; // the drawing to come takes the latest figures
    // No wait when the last drawing is long past: the figures go out with
    // the pass that follows this burst of events, and no timer wakes the
    // window on its own.
    const auto since = std::chrono::milliseconds(sinceDrawn_.isValid() ? sinceDrawn_.elapsed() : interval_.count());
    timer_.start(std::max(std::chrono::milliseconds(0), interval_ - since));
}

void PaintPace::drawNow()
{
    timer_.stop();
    sinceDrawn_.start();
    draw_();
}

} // namespace dl::window
