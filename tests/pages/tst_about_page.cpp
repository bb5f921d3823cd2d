// The About page on the offscreen platform: link colours, cursor, links.
#include "PageTestSupport.h"

#include "pages/AboutPage.h"
#include "platform/qt/HandCursor.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

using namespace dl;
using namespace dl::test;
using dl::pages::About;

namespace {

struct Page {
    RecordedServices recorded;
    About page{recorded.services(), u"https://home.example/", u"https://vote.example/?id=1 2"};

    Page()
    {
        page.show();
        if (!QTest::qWaitForWindowExposed(&page))
            qFatal("page not exposed");
    }
    QLabel* label(const char* name) const { return page.findChild<QLabel*>(QString::fromLatin1(name)); }
    QColor colour(const char* name) const { return label(name)->palette().color(QPalette::WindowText); }
    // A point on the page's own surface, clear of every label.
    QPoint surface() const { return QPoint(5, 5); }
    void moveOver(const char* name) { QTest::mouseMove(label(name), label(name)->rect().center()); }
    void moveOverSurface() { QTest::mouseMove(&page, surface()); }
};

const QColor kBlue(0, 0, 255), kRed(255, 0, 0), kBlack(0, 0, 0);

} // namespace

class AboutPageTest : public QObject {
    Q_OBJECT
private slots:
    void labelsAsLaidOut()
    {
        Page p;
        QCOMPARE(p.label("Label2")->text(), QStringLiteral("Visit My WebSite"));
        QCOMPARE(p.label("Label3")->text(), QStringLiteral("VOTE HERE!"));
        QVERIFY(p.label("Label3")->font().bold());
        QCOMPARE(p.label("Label3")->font().pointSizeF(), 9.6);
        QVERIFY(!p.label("Label1")->text().isEmpty());
        // Sized to their text, from their places in the table.
        QCOMPARE(p.label("Label2")->pos(), QPoint(157, 120));
        QCOMPARE(p.label("Label3")->pos(), QPoint(152, 144));
        for (auto name : {"Label1", "Label2", "Label3"})
            QCOMPARE(p.label(name)->size(), p.label(name)->sizeHint());
    }

    void coloursFollowTheMouse()
    {
        Page p;
        const QColor initial = QLabel().palette().color(QPalette::WindowText);
        // Before the mouse first touches the surface: the default colour,
        // whatever moves over the credit line.
        p.moveOver("Label1");
        QCOMPARE(p.colour("Label2"), initial);
        QCOMPARE(p.colour("Label3"), initial);

        p.moveOver("Label2");
        QCOMPARE(p.colour("Label2"), kBlue);
        QCOMPARE(p.colour("Label3"), initial);
        // Straight from one link onto the other: the first stays blue.
        p.moveOver("Label3");
        QCOMPARE(p.colour("Label2"), kBlue);
        QCOMPARE(p.colour("Label3"), kRed);
        p.moveOverSurface();
        QCOMPARE(p.colour("Label2"), kBlack);
        QCOMPARE(p.colour("Label3"), kBlack);
        p.moveOver("Label3");
        QCOMPARE(p.colour("Label3"), kRed);
        QCOMPARE(p.colour("Label2"), kBlack);
    }

    void linksRunThroughTheRunnerAndKeepTheirColours()
    {
        Page p;
        p.moveOver("Label2");
        QTest::mouseClick(p.label("Label2"), Qt::LeftButton);
        QTest::mouseClick(p.label("Label3"), Qt::LeftButton);
        QTest::mouseClick(p.label("Label1"), Qt::LeftButton);
        QTest::mouseClick(&p.page, Qt::LeftButton, {}, p.surface());
        const std::vector<std::pair<std::u16string, int>> expected = {
            {u"Start https://home.example/", windowStyle::kHidden},
            {u"Start https://vote.example/?id=1 2", windowStyle::kHidden},
        };
        QCOMPARE(p.recorded.runner->runs, expected);
        // What the desktop's runner makes of them: the addresses, opened.
        const std::u16string urls[] = {u"https://home.example/", u"https://vote.example/?id=1 2"};
        for (std::size_t i = 0; i < 2; ++i)
            QVERIFY(parseCommandLine(p.recorded.runner->runs[i].first) ==
                    (ProgramCommand{ProgramCommand::Kind::Open, urls[i]}));
        QCOMPARE(p.colour("Label2"), kBlue);
    }

    void aPressThatLeavesTheLinkOpensNothing()
    {
        Page p;
        QLabel* link = p.label("Label2");
        QTest::mousePress(link, Qt::LeftButton);
        QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(link->width() + 20, link->height() + 20));
        QVERIFY(p.recorded.runner->runs.empty());
    }

    void theLinksShowTheDrawnPointingHand()
    {
        Page p;
        const QCursor cursor = About::linkCursor();
        QCOMPARE(cursor.hotSpot(), QPoint(12, 1));
        const QImage image = cursor.pixmap().toImage();
        QCOMPARE(image.size(), QSize(32, 32));
        // The fingertip is drawn at the hot spot; the corners stay clear.
        QCOMPARE(qAlpha(image.pixel(12, 1)), 255);
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(12, 0)), 0);
        QSet<QRgb> colours;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                colours.insert(image.pixel(x, y));
        QVERIFY(colours.size() <= 16);
        for (auto name : {"Label2", "Label3"}) {
            QCOMPARE(p.label(name)->cursor().shape(), Qt::BitmapCursor);
            QCOMPARE(p.label(name)->cursor().hotSpot(), QPoint(12, 1));
        }
        QCOMPARE(p.page.cursor().shape(), Qt::ArrowCursor);
    }

    // The palm between the finger outlines is filled: along each of its rows,
    // from the index finger's outline rightwards, no see-through pixel lies
    // inside the hand.
    void theHandsPalmIsFilled()
    {
        for (const QPoint hotSpot : {QPoint(12, 1), QPoint(5, 1)}) {
            const QImage image = pointingHandCursor(hotSpot).pixmap().toImage();
            const int dx = hotSpot.x() - 12; // the drawing moves with the hot spot
            for (int y = 13; y <= 19; ++y) {
                int left = -1, right = -1;
                for (int x = 10 + dx; x < 32; ++x)
                    if (qAlpha(image.pixel(x, y)) == 255) {
                        if (left < 0)
                            left = x;
                        right = x;
                    }
                QVERIFY2(left >= 0 && right > left + 8, qPrintable(QString("row %1").arg(y)));
                for (int x = left; x <= right; ++x)
                    QVERIFY2(
                        qAlpha(image.pixel(x, y)) == 255,
                        qPrintable(QString("hot spot %1: (%2, %3) see-through").arg(hotSpot.x()).arg(x - dx).arg(y)));
            }
        }
    }

    // The links take focus and open with Enter or Space.
    void theLinksOpenFromTheKeyboard()
    {
        Page p;
        for (auto name : {"Label2", "Label3"})
            QCOMPARE(p.label(name)->focusPolicy(), Qt::StrongFocus);
        QCOMPARE(p.label("Label1")->focusPolicy(), Qt::NoFocus);
        QTest::keyClick(p.label("Label2"), Qt::Key_Return);
        QTest::keyClick(p.label("Label3"), Qt::Key_Space);
        const std::vector<std::pair<std::u16string, int>> expected = {
            {u"Start https://home.example/", windowStyle::kHidden},
            {u"Start https://vote.example/?id=1 2", windowStyle::kHidden},
        };
        QCOMPARE(p.recorded.runner->runs, expected);
    }

    // Under a dark theme the page keeps the light surface its black, blue and
    // red texts were chosen for.
    void aDarkThemeKeepsTheLightSurface()
    {
        const QPalette before = QApplication::palette();
        QPalette dark(QColor(53, 53, 53));
        dark.setColor(QPalette::Window, QColor(53, 53, 53));
        dark.setColor(QPalette::WindowText, Qt::white);
        QApplication::setPalette(dark);
        {
            Page p;
            QVERIFY(p.page.autoFillBackground());
            const QColor surface = p.page.palette().color(QPalette::Window);
            QVERIFY2(surface.lightness() > 200, qPrintable(surface.name()));
            p.moveOverSurface();
            for (auto name : {"Label1", "Label2", "Label3"})
                QVERIFY2(p.colour(name).lightness() < 100, name);
        }
        QApplication::setPalette(before);
    }
};

QTEST_MAIN(AboutPageTest)
#include "tst_about_page.moc"
