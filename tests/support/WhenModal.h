// Acts on a modal widget once it is shown: a dialog under test runs an event
// loop of its own, so the test's answer has to come from inside that loop.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <type_traits>

namespace dl::test {

// Polls for the application's modal widget of type W, then runs `act` on it once.
template <class W = QWidget> void whenModal(std::type_identity_t<std::function<void(W*)>> act)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(w);
        }
    });
    timer->start(5);
}

} // namespace dl::test
