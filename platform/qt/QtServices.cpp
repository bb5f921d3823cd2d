// Qt implementations of the pump and the boxes.
#include "platform/qt/QtServices.h"

#include "platform/qt/QtText.h"
#include "platform/runtime/Text.h"

#include <QApplication>
#include <QEventLoop>
#include <QInputDialog>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

namespace dl {

namespace {

bool haveGui() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

} // namespace

bool QtServices::canAsk() { return haveGui(); }

void QtServices::pumpMessages(int maxWaitMs)
{
    if (!QCoreApplication::instance()) {
        if (maxWaitMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(maxWaitMs));
        return;
    }
    if (maxWaitMs <= 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // The timer bounds the wait for the next event.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(maxWaitMs);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void QtServices::pumpUntilReadable(int fd, int maxWaitMs)
{
    if (!QCoreApplication::instance()) {
        waitReadable(fd, maxWaitMs);
        return;
    }
    // One notifier a wait, so a wait nested in a handler has its own. It
    // fires once: the descriptor stays readable until its owner reads it, and
    // a modal loop inside a handler must not be woken by it again and again.
    QSocketNotifier ready(static_cast<qintptr>(fd), QSocketNotifier::Read);
    QObject::connect(&ready, &QSocketNotifier::activated, &ready, [&ready] { ready.setEnabled(false); });
    QTimer wake;
    if (maxWaitMs >= 0) {
        wake.setSingleShot(true);
        wake.start(maxWaitMs);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

int QtServices::messageBox(std::u16string_view text, std::u16string_view title, int style)
{
    const bool yesNo = (style & box::kButtonMask) == box::kStyleYesNo;
    if (!haveGui()) {
        // Without a window system the safe answer is No: it never deletes a file.
        std::fprintf(stderr, "%s\n", printableLines(text).c_str());
        return yesNo ? box::kNo : box::kOk;
    }
    QMessageBox mb;
    mb.setText(qs(text));
    mb.setWindowTitle(title.empty() ? QCoreApplication::applicationName() : qs(title));
    switch (style & box::kIconMask) {
    case box::kIconError: mb.setIcon(QMessageBox::Critical); break;
    case box::kIconWarning: mb.setIcon(QMessageBox::Warning); break;
    case box::kIconInformation: mb.setIcon(QMessageBox::Information); break;
    case 32: mb.setIcon(QMessageBox::Question); break;
    default: mb.setIcon(QMessageBox::NoIcon); break;
    }
    if (yesNo) {
        mb.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        mb.setDefaultButton(QMessageBox::Yes);
    } else {
        mb.setStandardButtons(QMessageBox::Ok);
    }
    const int r = mb.exec();
    if (r == QMessageBox::Yes)
        return box::kYes;
    if (r == QMessageBox::No)
        return box::kNo;
    return yesNo ? box::kNo : box::kOk;
}

std::u16string QtServices::inputBox(std::u16string_view prompt, std::u16string_view title,
                                    std::u16string_view defaultAnswer)
{
    if (!haveGui())
        return std::u16string(defaultAnswer);
    bool ok = false;
    const QString answer =
        QInputDialog::getText(nullptr, title.empty() ? QCoreApplication::applicationName() : qs(title), qs(prompt),
                              QLineEdit::Normal, qs(defaultAnswer), &ok);
    if (!ok)
        return {};
    return answer.toStdU16String();
}

} // namespace dl
