// The Qt services on the offscreen platform: the boxes answer with the
// platform's button codes, and the pump dispatches what is pending.
#include "platform/qt/QtServices.h"

#include <gtest/gtest.h>

// After the test framework, whose failures it reports.
#include "support/WhenModal.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <functional>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>

using namespace dl;
using dl::test::whenModal;

namespace {} // namespace

TEST(QtServices, MessageBoxReturnsTheButtonCodes)
{
    QtServices s;
    EXPECT_TRUE(s.canAsk());
    struct Case {
        int style;
        QMessageBox::StandardButton press;
        int expected;
        QMessageBox::Icon icon;
    } cases[] = {
        {4 + 64, QMessageBox::Yes, box::kYes, QMessageBox::Information},
        {4 + 16, QMessageBox::No, box::kNo, QMessageBox::Critical},
        {48, QMessageBox::Ok, box::kOk, QMessageBox::Warning},
        {0, QMessageBox::Ok, box::kOk, QMessageBox::NoIcon},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        QMessageBox::Icon seen = QMessageBox::Question;
        QString title;
        whenModal([&](QWidget* w) {
            auto* mb = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(mb, nullptr);
            seen = mb->icon();
            title = mb->windowTitle();
            mb->button(c.press)->click();
        });
        EXPECT_EQ(s.messageBox(u"Would you like to overwrite?", u"Overwrite?", c.style), c.expected);
        EXPECT_EQ(seen, c.icon);
        EXPECT_EQ(title, QString("Overwrite?"));
    }
}

TEST(QtServices, InputBoxGivesTheTextOrEmptyOnCancel)
{
    QtServices s;
    whenModal([](QWidget* w) {
        auto* d = qobject_cast<QInputDialog*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->textValue(), QString("/tmp/default.bin"));
        d->setTextValue(QString::fromUtf8("/tmp/n\u00e9w.bin"));
        d->accept();
    });
    EXPECT_EQ(s.inputBox(u"Please type", u"New File...", u"/tmp/default.bin"), u"/tmp/n\u00e9w.bin");

    whenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    EXPECT_EQ(s.inputBox(u"Please type", u"New File...", u"/tmp/default.bin"), u"");
}

TEST(QtServices, PumpDispatchesPendingEventsAndReturnsWhenThereAreNone)
{
    QtServices s;
    int fired = 0;
    QTimer::singleShot(0, [&] { ++fired; });
    s.pumpMessages(0);
    EXPECT_EQ(fired, 1);
    s.pumpMessages(10); // nothing pending: returns once the wait is over
    s.pumpMessages(0);
    EXPECT_EQ(fired, 1);
}

// A wait ends at the events it dispatches, and when the watched descriptor
// turns readable, from another thread too; once over it watches nothing.
TEST(QtServices, AWaitEndsAtAnEventOrWhenTheDescriptorTurnsReadable)
{
    QtServices s;
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto start = std::chrono::steady_clock::now();
    const auto soon = [&] { return std::chrono::steady_clock::now() - start < std::chrono::seconds(10); };
    int fired = 0;
    QTimer::singleShot(5, [&] { ++fired; });
    for (int i = 0; i < 100 && fired == 0; ++i)
        s.pumpUntilReadable(fd, 20000);
    EXPECT_EQ(fired, 1) << "the timer's event was not dispatched";
    EXPECT_TRUE(soon()) << "the wait slept past the timer";

    std::thread other([fd] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    });
    other.join();
    s.pumpUntilReadable(fd, 20000);
    EXPECT_TRUE(soon()) << "slept past the descriptor";
    // Still readable, as nobody read it; the pump's own waits do not see it.
    QTimer::singleShot(5, [&] { ++fired; });
    for (int i = 0; i < 100 && fired == 1; ++i)
        s.pumpMessages(20000);
    EXPECT_EQ(fired, 2) << "the pump kept waking before the timer";
    EXPECT_TRUE(soon());
    ::close(fd);
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
