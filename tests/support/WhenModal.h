// Acts on a modal widget once it is shown: a dialog under test runs an event
// loop of its own, so the test's answer has to come from inside that loop.
// Both waits have a deadline: a dialog that never comes, or one the answer did
// not close (a check in `act` failed, or the answer was refused), fails the
// test with a message and is closed, so the test goes on instead of hanging.
// Include <QTest> or <gtest/gtest.h> before this header: failures are
// reported to whichever framework the test uses.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace dl::test {

inline constexpr int kModalDeadlineMs = 20000; // generous: a loaded machine shows a dialog late

namespace detail {

inline void modalFailure(const std::string& message)
{
#if defined(QTEST_H)
    QTest::qFail(message.c_str(), __FILE__, __LINE__);
#elif defined(GOOGLETEST_INCLUDE_GTEST_GTEST_H_)
    ADD_FAILURE() << message;
#else
#error "include <QTest> or <gtest/gtest.h> before WhenModal.h"
#endif
}

inline bool testHasFailed()
{
#if defined(QTEST_H)
    return QTest::currentTestFailed();
#else
    return ::testing::Test::HasFailure();
#endif
}

inline void closeModal(QWidget* w)
{
    if (auto* d = qobject_cast<QDialog*>(w))
        d->reject();
    else
        w->close();
}

} // namespace detail

// Polls for the application's modal widget of type W, runs `act` on it once,
// then watches that it closes. `what` names the widget in failure messages.
template <class W = QWidget>
void whenModal(std::type_identity_t<std::function<void(W*)>> act, std::string what = "modal dialog",
               int deadlineMs = kModalDeadlineMs)
{
    // Owned by the application, so a watch still running when the test ends is not leaked.
    auto* timer = new QTimer(QCoreApplication::instance());
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto answered = std::make_shared<QPointer<QWidget>>();
    auto acted = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto stop = [timer] {
            timer->stop();
            timer->deleteLater();
        };
        if (!*acted) {
            if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) {
                *acted = true;
                *answered = w;
                clock->restart();
                act(w);
                if (!*answered || !(*answered)->isVisible()) {
                    stop(); // answered and closed: nothing left to watch
                } else if (detail::testHasFailed()) {
                    detail::closeModal(*answered); // the answer failed half-way: do not wait for it
                    stop();
                }
            } else if (clock->elapsed() > deadlineMs) {
                detail::modalFailure("no " + what + " was shown within " + std::to_string(deadlineMs) + " ms");
                stop();
            }
            return;
        }
        if (!*answered || !(*answered)->isVisible()) {
            stop();
        } else if (clock->elapsed() > deadlineMs) {
            detail::modalFailure("the " + what + " stayed open for " + std::to_string(deadlineMs) +
                                 " ms after the test's answer");
            detail::closeModal(*answered);
            stop();
        }
    });
    timer->start(5);
}

} // namespace dl::test
