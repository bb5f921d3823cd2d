#include "window/SingleProgress.h"

#include <QPainter>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace dl::window {

namespace {

// The edge, and the field's margin inside it.
constexpr int kEdge = 1;
constexpr int kMargin = 1;

} // namespace

SingleProgress::SingleProgress(QWidget* parent) : QProgressBar(parent)
{
    setRange(0, kSteps);
    setTextVisible(false);
    // Every pixel is its own: nothing beneath it is drawn first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool SingleProgress::setMax(float max)
{
    if (!(max > min_) || !std::isfinite(max))
        return false;
    if (value_ > max)
        return false; // the value must stay inside the range
    max_ = max;
    return true;
}

bool SingleProgress::setSingleValue(float value)
{
    if (!(value >= min_ && value <= max_))
        return false;
    value_ = value;
    return true;
}

int SingleProgress::step() const { return static_cast<int>(std::lround((value_ - min_) / (max_ - min_) * kSteps)); }

bool SingleProgress::behind() const
{
    // Only a change the bar can show counts: a pixel of its width, or
    // either end. Each setValue() costs the widget its text, an
    // accessibility notice and a look at its geometry, whether it repaints or not.
    const int to = step();
    const int shown = QProgressBar::value();
    if (to == shown)
        return false;
    if (to <= 0 || to >= kSteps)
        return true;
    const int pixel = std::max(1, kSteps / std::max(1, width() - 2 * (kEdge + kMargin)));
    return std::abs(to - shown) >= pixel;
}

void SingleProgress::present()
{
    if (!behind())
        return;
    // setValue() would repaint the bar at once, and flush it on its own; the
    // event loop's next pass draws it together with the labels instead.
    const bool wasEnabled = updatesEnabled();
    setUpdatesEnabled(false);
    setValue(step());
    if (wasEnabled)
        setUpdatesEnabled(true); // and update()
}

void SingleProgress::paintEvent(QPaintEvent*)
{
    // Plain fills: the style's bar would hand every repaint of its fill to
    // Qt's pooled threads.
    QPainter p(this);
    const QPalette& pal = palette();
    qDrawShadePanel(&p, rect(), pal, true, kEdge, &pal.brush(QPalette::Base));
    const QRect field = rect().adjusted(kEdge + kMargin, kEdge + kMargin, -(kEdge + kMargin), -(kEdge + kMargin));
    const double done = static_cast<double>(QProgressBar::value() - minimum()) / std::max(1, maximum() - minimum());
    const int filled = static_cast<int>(std::lround(field.width() * std::clamp(done, 0.0, 1.0)));
    if (filled > 0)
        p.fillRect(QRect(field.left(), field.top(), filled, field.height()), pal.brush(QPalette::Highlight));
}

} // namespace dl::window
