// Fetchpane's window with a watch on its timer and its painting: the same
// Form2, control and services as the program, on the folder given (DINFO.tmp
// and DSETT.ini in it, the download into its "My Downloaded Files"). When
// the window has closed, prints the largest gap between two ticks of Timer1
// in ms, the number of ticks, the paints of the progress bar and of the
// percent label, and the seconds the window ran. The window's start and its
// end count as ticks, so a download shorter than a tick or two still says
// whether the timer was kept waiting.
//   dl_fetchpane_ticks FOLDER
#include "platform/qt/QtServices.h"
#include "platform/services/ProgramRunner.h"
#include "window/Form2.h"
#include "window/Program.h"

#include <QApplication>
#include <QEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// Sees every event of the thread; a QTimer's tick reaches it as a timer
// event, and each widget's drawing as a paint event of its own.
class TickWatch : public QObject {
public:
    double largestGapMs = 0;
    int ticks = 0, barPaints = 0, percentPaints = 0;

    // The timer starts with the window, and the window's end is the last mark.
    void mark() { gapTo(Clock::now()); }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Timer && object->objectName() == QLatin1String("Timer1")) {
            gapTo(Clock::now());
            ++ticks;
        } else if (event->type() == QEvent::Paint) {
            if (object->objectName() == QLatin1String("Progress"))
                ++barPaints;
            else if (object->objectName() == QLatin1String("Percent"))
                ++percentPaints;
        }
        return false;
    }

private:
    void gapTo(Clock::time_point now)
    {
        if (last_)
            largestGapMs = std::max(largestGapMs, std::chrono::duration<double, std::milli>(now - *last_).count());
        last_ = now;
    }

    std::optional<Clock::time_point> last_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: dl_fetchpane_ticks FOLDER\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    TickWatch watch;
    app.installEventFilter(&watch);
    dl::QtServices services;
    dl::DesktopRunner runner;
    dl::window::Form2Options options;
    options.folder = argv[1];
    options.runner = &runner;
    options.services = &services;
    const auto start = Clock::now();
    watch.mark();
    const int status = dl::window::runFetchpane(std::move(options));
    watch.mark();
    std::printf("%.1f %d %d %d %.2f\n", watch.largestGapMs, watch.ticks, watch.barPaints, watch.percentPaints,
                std::chrono::duration<double>(Clock::now() - start).count());
    return status;
}
