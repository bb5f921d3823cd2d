#include "window/SingleProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace dl::window {

SingleProgress::SingleProgress(QWidget* parent) : QProgressBar(parent)
{
    setRange(0, kSteps);
    setTextVisible(false);
    sync();
}

bool SingleProgress::setMax(float max)
{
    if (!(max > min_) || !std::isfinite(max))
        return false;
    if (value_ > max)
        return false; // the value must stay inside the range
    max_ = max;
    sync();
    return true;
}

bool SingleProgress::setSingleValue(float value)
{
    if (!(value >= min_ && value <= max_))
        return false;
    value_ = value;
    sync();
    return true;
}

void SingleProgress::sync()
{
    // Only a change the bar can show reaches the widget: a pixel of its
    // width, or either end. Each setValue() costs the widget its text, an
    // accessibility notice and a look at its geometry, whether it repaints or not.
    const int step = static_cast<int>(std::lround((value_ - min_) / (max_ - min_) * kSteps));
    const int shown = QProgressBar::value();
    if (step == shown)
        return;
    const int pixel = std::max(1, kSteps / std::max(1, width()));
    if (std::abs(step - shown) < pixel && step > 0 && step < kSteps)
        return;
    // setValue() would repaint the bar and what lies under it at once, in
    // the middle of a chunk's events; the event loop's next pass draws it
    // together with the labels instead.
    const bool wasEnabled = updatesEnabled();
    setUpdatesEnabled(false);
    setValue(step);
    if (wasEnabled)
        setUpdatesEnabled(true); // and update()
}

} // namespace dl::window
