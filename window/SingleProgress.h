// The progress bar with Single minimum, maximum and value: it refuses a
// maximum not above its minimum and a value outside the range, keeping what it
// had, and maps the Singles onto a QProgressBar.
#pragma once

#include <QProgressBar>

namespace dl::window {

class SingleProgress : public QProgressBar {
public:
    explicit SingleProgress(QWidget* parent = nullptr);

    float min() const { return min_; }
    float max() const { return max_; }
    float value() const { return value_; }

    // False when the value was refused.
    bool setMax(float max);
    bool setSingleValue(float value);

private:
    void sync();
    static constexpr int kSteps = 10000; // the widget's own integer range
    float min_ = 0, max_ = 100, value_ = 0;
};

} // namespace dl::window
