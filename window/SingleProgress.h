// The progress bar with Single minimum, maximum and value: it refuses a
// maximum not above its minimum and a value outside the range, keeping what it
// had, and maps the Singles onto a QProgressBar. It takes every value at once
// but draws it only when told to, so that a window told of every chunk draws
// at its own pace; and it draws itself, with plain fills.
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

    // Whether present() would move the drawn bar: by a pixel, or to either end.
    bool behind() const;
    // The drawn bar takes the value, and is painted at the event loop's next pass.
    void present();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int step() const; // the value in the widget's own range
    static constexpr int kSteps = 10000; // the widget's own integer range
    float min_ = 0, max_ = 100, value_ = 0;
};

} // namespace dl::window
