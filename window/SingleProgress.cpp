#include "window/SingleProgress.h"

#include <cmath>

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
    // Only a change of the drawn step reaches the widget, so a chunk that
    // moves the bar by less than a step costs no repaint.
    const int step = static_cast<int>(std::lround((value_ - min_) / (max_ - min_) * kSteps));
    if (step != QProgressBar::value())
        setValue(step);
}

} // namespace dl::window
