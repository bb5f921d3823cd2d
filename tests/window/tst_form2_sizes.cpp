// Form2's figures past the Long and without a total, on the offscreen
// platform with the registered Downloader library: the byte texts come from
// the control's 64-bit figures, and a total nobody announced leaves the bar
// and the bytes left alone until the download ends.
#include "platform/qt/QtServices.h"
#include "platform/services/ProgramRunner.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tools/loopback/TestServer.h"
#include "window/Form2.h"
#include "window/HandOff.h"
#include "window/SingleProgress.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLocale>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace dl;
using namespace dl::window;
using dl::test::TempDir;
using dl::test::TestServer;
namespace fs = std::filesystem;

namespace {

struct NoRunner : ProgramRunner {
    bool run(std::u16string_view, int) override { return true; }
};

struct Window {
    explicit Window(const TempDir& dir, const std::string& url)
    {
        dl::test::writeFile(dir.file(kHandOffName), "launcher\r\nURL:" + url + "\r\nFLE:f.bin\r\nUSR:tester\r\n");
        Form2Options o;
        o.folder = dir.path();
        o.runner = &runner;
        o.services = &services;
        form = std::make_unique<Form2>(std::move(o));
    }
    QString text(const char* name) const { return form->findChild<QLabel*>(name)->text(); }

    NoRunner runner;
    QtServices services;
    std::unique_ptr<Form2> form;
};

// Runs `act` once, at the first pump inside Load where `ready` holds; after
// 30 s without it, fails and runs `giveUp` so Load can return.
void whenReady(QObject* context, std::function<bool()> ready, std::function<void()> act, std::function<void()> giveUp)
{
    auto* t = new QTimer(context);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(t, &QTimer::timeout, [=] {
        const bool now = ready();
        if (!now && clock->elapsed() < 30000)
            return;
        t->stop();
        t->deleteLater();
        if (now) {
            act();
        } else {
            QTest::qFail("the download never got there", __FILE__, __LINE__);
            giveUp();
        }
    });
    t->start(5);
}

QString kb(double v) { return QLocale().toString(v) + " kb"; }

} // namespace

class TestForm2Sizes : public QObject {
    Q_OBJECT

    TempDir registryDir_;

private slots:
    void initTestCase()
    {
        const std::string registry = registryDir_.file("registry.ini");
        qputenv("DL_REGISTRY_FILE", QByteArray::fromStdString(registry));
        const auto r = dl::test::runProcess({DLREG, DOWNLOADER_LIBRARY}, {{"DL_REGISTRY_FILE", registry}});
        QVERIFY2(r.status == 0, r.err.c_str());
    }

    // A size of 4.37 GB: the bar's maximum and the bytes left are the whole
    // figure, not one held at 2147483647.
    void aSizePastTheLongShowsWhole()
    {
        TempDir dir;
        TestServer server;
        server.reply("/f.bin", {.headers = {{"Content-Length", "4370000000"}},
                                .generatedSize = 4370000000ULL,
                                .contentLength = false,
                                .stallAfter = 100 * 1024}); // whole chunks of 1024
        Window win(dir, server.url("/f.bin"));
        QString read, left;
        whenReady(
            win.form.get(),
            [&] {
                win.form->Tick();
                return win.text("BytesRead") == kb(102.4);
            },
            [&] {
                left = win.text("BytesLeft");
                win.form->close();
            },
            [&] { win.form->close(); });
        win.form->Load();
        QCOMPARE(win.form->FileSize(), std::int64_t{4370000000});
        QCOMPARE(win.form->Progress().max(), 4.37e9f);
        QCOMPARE(left, QLocale().toString(4.37) + " gb");
    }

    // No total: 0% and no bytes left while the body comes; at its end the
    // total is what arrived.
    void anUnknownTotalShowsBytesOnlyUntilTheEnd()
    {
        TempDir dir;
        TestServer server;
        auto latch = std::make_shared<dl::test::Latch>();
        server.reply("/f.bin", {.generatedSize = 300000, .chunked = true, .holdBody = latch, .holdBodyAt = 150 * 1024});
        Window win(dir, server.url("/f.bin"));
        QString percent, left;
        whenReady(
            win.form.get(),
            [&] {
                win.form->Tick();
                return win.text("BytesRead") == kb(153.6);
            },
            [&] {
                percent = win.text("Percent");
                left = win.text("BytesLeft");
                latch->open();
            },
            [&] { latch->open(); });
        win.form->Load();
        QCOMPARE(percent, QString("0%"));
        QCOMPARE(left, QString());
        QVERIFY(win.form->completed());
        win.form->Tick();
        QCOMPARE(win.text("BytesRead"), kb(300));
        QCOMPARE(win.text("BytesLeft"), QString("0 bytes"));
        QCOMPARE(win.text("Percent"), QString("100%"));
        QVERIFY(dl::test::readFile((dir.path() / "My Downloaded Files" / "f.bin").string()) ==
                dl::test::generatedBytes(1, 0, 300000));
    }
};

QTEST_MAIN(TestForm2Sizes)
#include "tst_form2_sizes.moc"
