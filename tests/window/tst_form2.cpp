// Form2 on the offscreen platform with the registered Downloader library,
// against the loopback test server: start-up, progress, completion and the
// window's commands.
#include "control/Identifiers.h"
#include "platform/qt/QtServices.h"
#include "platform/qt/QtText.h"
#include "platform/runtime/Text.h"
#include "platform/services/ProgramRunner.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestServer.h"
#include "window/Form2.h"
#include "window/HandOff.h"
#include "window/Layout.h"
#include "window/SingleProgress.h"

#include <QCheckBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <functional>
#include <memory>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace dl;
using namespace dl::window;
using dl::test::TempDir;
using dl::test::TestServer;
namespace fs = std::filesystem;

namespace {

struct RecordingRunner : ProgramRunner {
    struct Call {
        std::u16string line;
        int style;
    };
    std::vector<Call> calls;
    bool run(std::u16string_view line, int style) override
    {
        calls.push_back({std::u16string(line), style});
        return true;
    }
};

struct RecordingServices : QtServices {
    std::vector<std::u16string> boxes;
    int messageBox(std::u16string_view text, std::u16string_view, int) override
    {
        boxes.emplace_back(text);
        return box::kOk;
    }
};

void writeHandOff(const TempDir& dir, const std::string& url, const std::string& file)
{
    dl::test::writeFile(dir.file(kHandOffName), "launcher\r\nURL:" + url + "\r\nFLE:" + file + "\r\nUSR:tester\r\n");
}

// Runs `act` at the first pump (inside the control's calls) where `ready`
// holds; fails the test, naming `what`, if it never does within 30 s.
void whenReady(QObject* context, std::function<bool()> ready, std::function<void()> act,
               const char* what = "the moment to act")
{
    auto* t = new QTimer(context);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(t, &QTimer::timeout, [t, ready, act, clock, what] {
        const bool now = ready();
        if (!now && clock->elapsed() < 30000)
            return;
        t->stop();
        t->deleteLater();
        if (now)
            act();
        else
            QTest::qFail((std::string("never came: ") + what).c_str(), __FILE__, __LINE__);
    });
    t->start(5);
}

struct Window {
    explicit Window(const TempDir& dir, std::u16string codePage = u"https://example.org/downloader")
    {
        Form2Options o;
        o.folder = dir.path();
        o.runner = &runner;
        o.services = &services;
        o.codePage = std::move(codePage);
        form = std::make_unique<Form2>(std::move(o));
    }
    template <class T = QLabel> T* w(const char* name) const { return form->findChild<T*>(name); }
    QString text(const char* name) const { return w<QWidget>(name)->property("text").toString(); }

    RecordingRunner runner;
    RecordingServices services;
    std::unique_ptr<Form2> form;
};

const std::string kStay = std::string("\"\r\nCLS:0\r\n\"\r\n");
const std::string kClose = std::string("\"\r\nCLS:1\r\n\"\r\n");

} // namespace

class TestForm2 : public QObject {
    Q_OBJECT

    TempDir registryDir_;
    std::string registry_;

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(fetchpane);
        registry_ = registryDir_.file("registry.ini");
        qputenv("DL_REGISTRY_FILE", QByteArray::fromStdString(registry_));
        const auto r = dl::test::runProcess({DLREG, DOWNLOADER_LIBRARY}, {{"DL_REGISTRY_FILE", registry_}});
        QVERIFY2(r.status == 0, r.err.c_str());
    }

    void layoutFollowsTheTable()
    {
        TempDir dir;
        Window win(dir);
        QVERIFY(!win.form->controlError());
        const double dpi = win.form->screen()->logicalDotsPerInch();
        for (const ControlSpec& c : kForm2Controls) {
            auto* w = win.form->findChild<QWidget*>(c.name);
            QVERIFY2(w, c.name);
            QCOMPARE(w->parentWidget()->objectName(), QString(c.parent ? c.parent : "Form2"));
            QCOMPARE(w->x(), twipsToPixels(c.left, dpi));
            QCOMPARE(w->y(), twipsToPixels(c.top, dpi));
            if (!(c.look & look::kAutoSize))
                QCOMPARE(w->size(), QSize(twipsToPixels(c.width, dpi), twipsToPixels(c.height, dpi)));
        }
        QCOMPARE(win.form->size(), QSize(twipsToPixels(kClientWidth, dpi), twipsToPixels(kClientHeight, dpi)));
        QCOMPARE(win.form->windowTitle(), QString("Download"));
        QVERIFY(!(win.form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(win.text("CurUSER"), QString("Current User:"));
        QCOMPARE(win.w<QCheckBox>("Check1")->checkState(), Qt::Unchecked);
        QCOMPARE(win.form->Progress().max(), 100.0f);
        QCOMPARE(win.form->Timer1().interval(), 500);
        QVERIFY(win.form->Timer1().isActive());
        QCOMPARE(win.w("Percent")->font().bold(), true);
        QCOMPARE(win.w("Command4")->font().underline(), true);
        QCOMPARE(win.w("CurSpeed")->palette().color(QPalette::WindowText), QColor(0, 128, 0));
        QCOMPARE(win.w("Label8")->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        // Texts from the hand-off file are shown as they are, never as markup.
        for (auto* l : win.form->findChildren<QLabel*>())
            QCOMPARE(l->textFormat(), Qt::PlainText);
        for (const char* picture : {"Image1", "Image2"})
            QCOMPARE(win.w(picture)->pixmap().size(), QSize(32, 32));
        QCOMPARE(win.form->windowIcon().availableSizes().value(0), QSize(32, 32));
        for (const ControlSpec& c : kForm2Controls) {
            if (!(c.look & look::kHand))
                continue;
            const QCursor cursor = win.form->findChild<QWidget*>(c.name)->cursor();
            QCOMPARE(cursor.hotSpot(), QPoint(5, 1));
            QCOMPARE(cursor.pixmap().size(), QSize(32, 32));
        }
        // Label8 is sized to its text and stays inside the window.
        QVERIFY(win.w("Label8")->geometry().right() < win.form->width());
    }

    void noHandOffEndsWithoutAWindow()
    {
        TempDir dir;
        dl::test::writeFile(dir.file(kSettingsName), kClose);
        Window win(dir);
        win.form->Load();
        QVERIFY(win.form->isUnloaded());
        QVERIFY(!win.form->isVisible());
        QCOMPARE(win.w<QCheckBox>("Check1")->checkState(), Qt::Unchecked); // DSETT.ini never read
        QCOMPARE(dl::test::readFile(dir.file(kSettingsName)), kClose);
        QVERIFY(!fs::exists(dir.path() / "My Downloaded Files"));
    }

    void downloadCompletes_data()
    {
        QTest::addColumn<QString>("settings"); // "" no file
        QTest::addColumn<bool>("closes");
        QTest::newRow("checked") << "CLS:1" << true;
        QTest::newRow("unchecked") << "" << false;
        QTest::newRow("grayed") << "CLS:2" << false;
    }
    void downloadCompletes()
    {
        QFETCH(QString, settings);
        QFETCH(bool, closes);
        TempDir dir;
        TestServer server;
        const std::string body = dl::test::generatedBytes(7, 0, 150000);
        server.reply("/files/f.bin", {.body = body});
        writeHandOff(dir, server.url("/files/f.bin"), "C:\\Downloads\\f.bin");
        if (!settings.isEmpty())
            dl::test::writeFile(dir.file(kSettingsName), "\"\r\n" + settings.toStdString() + "\r\n\"\r\n");

        Window win(dir);
        win.form->Load();

        const fs::path folder = dir.path() / "My Downloaded Files";
        QVERIFY(!fs::exists(dir.path() / kHandOffName));
        QVERIFY(dl::test::readFile((folder / "f.bin").string()) == body);
        QCOMPARE(win.form->FileSize(), 150000);
        QCOMPARE(win.form->Progress().max(), 150000.0f);
        QCOMPARE(win.text("Percent"), QString("100%"));
        QCOMPARE(win.text("SaveTo"), "Save To: " + QString::fromStdString(folder.string()));
        QCOMPARE(dl::test::readFile(dir.file(kSettingsName)), closes ? kClose : kStay);
        QCOMPARE(win.form->isUnloaded(), closes);
        QCOMPARE(win.form->isVisible(), !closes);
        if (closes)
            return;
        QCOMPARE(win.text("Command1") , QString("Close"));
        QVERIFY(win.w<QPushButton>("Command3")->isEnabled());
        QVERIFY(!win.text("Label6").isEmpty());
        QVERIFY(win.text("Label6") != qs(kCreditLine));
        // The idle window keeps ticking: final figures, and Open stays enabled.
        win.form->Tick();
        QVERIFY(win.w<QPushButton>("Command3")->isEnabled());
        QCOMPARE(win.text("BytesRead"), QLocale().toString(150.0) + " kb");
        QCOMPARE(win.text("BytesLeft"), QString("0 bytes"));
        QCOMPARE(win.form->windowTitle(), QString("100% Downloaded: f.bin"));
        QVERIFY(win.text("CurSpeed").endsWith("k/sec") || win.text("CurSpeed").contains("/S"));
    }

    void existingFolderIsUsedUnchanged()
    {
        TempDir dir;
        TestServer server;
        server.reply("/a.bin", {.body = "hello, world"});
        const fs::path folder = dir.path() / "My Downloaded Files";
        fs::create_directory(folder);
        dl::test::writeFile((folder / "older.txt").string(), "keep me");
        writeHandOff(dir, server.url("/a.bin"), "a.bin");
        Window win(dir);
        win.form->Load();
        QCOMPARE(dl::test::readFile((folder / "older.txt").string()), std::string("keep me"));
        QCOMPARE(dl::test::readFile((folder / "a.bin").string()), std::string("hello, world"));
    }

    // Without a usable size the bar keeps its maximum of 100 and refuses
    // every count above it; percent and bytes left keep their values while
    // the bytes read show the count.
    void refusedMaximumKeepsTheBarAt100()
    {
        TempDir dir;
        TestServer server;
        server.reply("/n.bin", {.body = std::string(5000, 'x'), .contentLength = false});
        writeHandOff(dir, server.url("/n.bin"), "n.bin");
        Window win(dir);
        win.form->Load();
        QCOMPARE(win.form->FileSize(), 0);
        QCOMPARE(win.form->Progress().max(), 100.0f);

        // The counts arrive as the control raises them.
        auto received = [&](std::int32_t n) {
            com::Variant v(n);
            win.form->onEvent(ids::event::kRecievedBytes, {&v, 1});
        };
        received(40);
        QCOMPARE(win.text("Percent"), QString("40%"));
        received(1024);
        QCOMPARE(win.form->Progress().value(), 40.0f);
        QCOMPARE(win.text("Percent"), QString("40%"));
        win.form->Tick();
        QCOMPARE(win.text("BytesRead"), QLocale().toString(1.02) + " kb");
        QCOMPARE(win.text("BytesLeft"), QString("60 bytes"));
        QVERIFY(!fs::exists(dir.path() / kSettingsName));
    }

    // The status line says what failed; its tooltip says why.
    void failureShowsItsCause()
    {
        TempDir dir;
        TestServer server;
        server.reply("/gone.bin", {.status = "HTTP/1.1 404 Not Found", .body = "no"});
        writeHandOff(dir, server.url("/gone.bin"), "gone.bin");
        Window win(dir);
        win.form->Load();
        QVERIFY(win.form->isVisible());
        QVERIFY(win.text("Label6") != qs(kCreditLine));
        QVERIFY(!win.w("Label6")->toolTip().isEmpty());
        QVERIFY(!fs::exists(dir.path() / kSettingsName));
        QCOMPARE(win.text("Command1"), QString("Cancel"));
    }

    void closingDuringTheHeaderWait()
    {
        TempDir dir;
        TestServer server;
        // The reply waits for the click, so the click falls in the header wait.
        auto latch = std::make_shared<dl::test::Latch>();
        server.reply("/slow.bin", {.body = "late", .holdHeaders = latch});
        writeHandOff(dir, server.url("/slow.bin"), "slow.bin");
        Window win(dir);
        whenReady(win.form.get(), [&] { return win.form->isVisible() && latch->waitReached(std::chrono::milliseconds(0)); },
                  [&] {
                      QTest::mouseClick(win.w<QPushButton>("Command1"), Qt::LeftButton);
                      latch->open();
                  },
                  "the window shown while the reply is held");
        win.form->Load();
        QVERIFY(win.form->isUnloaded());
        QVERIFY(!win.form->isVisible());
        QVERIFY(!fs::exists(dir.path() / "My Downloaded Files"));
        QCOMPARE(win.text("SaveTo"), qs(kSaveToPlaceholder)); // no step after the header request ran
        QCOMPARE(server.requestCount(), std::size_t(1));
    }

    // The first tick before any event, and the Open rule from the first tick.
    void firstTickAndTheOpenRule_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("open");
        QTest::newRow("mp3") << "song.mp3" << true;
        QTest::newRow("MP3") << "song.MP3" << false;
    }
    void firstTickAndTheOpenRule()
    {
        QFETCH(QString, file);
        QFETCH(bool, open);
        TempDir dir;
        TestServer server;
        // The reply waits for the first tick, so that tick comes before any event.
        auto latch = std::make_shared<dl::test::Latch>();
        server.reply("/s", {.body = "x", .holdHeaders = latch});
        writeHandOff(dir, server.url("/s"), file.toStdString());
        Window win(dir);
        std::optional<bool> openAtFirstTick;
        QString read, left, speed, timeLeft, caption;
        QObject::connect(&win.form->Timer1(), &QTimer::timeout, win.form.get(), [&] {
            if (openAtFirstTick)
                return;
            latch->open();
            openAtFirstTick = win.w<QPushButton>("Command3")->isEnabled();
            read = win.text("BytesRead"), left = win.text("BytesLeft");
            speed = win.text("CurSpeed"), timeLeft = win.text("TimeLeft");
            caption = win.form->windowTitle();
        });
        win.form->Load();
        QVERIFY(openAtFirstTick);
        QCOMPARE(*openAtFirstTick, open);
        QCOMPARE(read, QString("0 bytes"));
        QCOMPARE(left, QString("100 bytes"));
        QCOMPARE(speed, QString());
        QCOMPARE(timeLeft, QString());
        QCOMPARE(caption, "0% Downloaded: " + file);
    }

    // Cancel, Open Folder and the close box during a download: the window
    // closes, the part written stays, no completion, no settings written.
    void closingDuringTheDownload_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "Command1";
        QTest::newRow("Open Folder") << "Command2";
        QTest::newRow("close box") << "close";
    }
    void closingDuringTheDownload()
    {
        QFETCH(QString, how);
        TempDir dir;
        TestServer server;
        const std::uint64_t size = 3 * 1024 * 1024;
        server.reply("/big.bin", {.generatedSize = size, .bodyDelayPerKiB = std::chrono::milliseconds(2)});
        writeHandOff(dir, server.url("/big.bin"), "big.bin");
        Window win(dir);
        QSignalSpy ticks(&win.form->Timer1(), &QTimer::timeout);
        whenReady(win.form.get(), [&] { return win.form->Progress().value() > 800000; }, [&] {
            if (how == "close")
                win.form->close();
            else
                QTest::mouseClick(win.w<QPushButton>(how.toLatin1().constData()), Qt::LeftButton);
        }, "800000 bytes read");
        win.form->Load();
        QVERIFY(win.form->isUnloaded());
        QVERIFY(!win.form->isVisible());
        QVERIFY(ticks.count() >= 1); // the timer ran inside the transfer
        const auto part = fs::file_size(dir.path() / "My Downloaded Files" / "big.bin");
        QVERIFY(part >= 800000);
        QVERIFY(part < size);
        QVERIFY(!fs::exists(dir.path() / kSettingsName));
        QCOMPARE(win.text("Command1"), QString("Cancel"));
        if (how == "Command2") {
            QCOMPARE(win.runner.calls.size(), std::size_t(1));
            const std::u16string folder = (dir.path() / "My Downloaded Files").u16string();
            QCOMPARE(qs(win.runner.calls[0].line), qs(u"Explorer \"" + folder + u"\""));
            QCOMPARE(win.runner.calls[0].style, windowStyle::kNormalFocus);
        }
    }

    // A fast loopback download: a click on Cancel is served inside the
    // transfer and stops it early (the throttled cases above show the ticks).
    void cancelDuringAFastDownload()
    {
        TempDir dir;
        TestServer server;
        const std::uint64_t size = 512ull * 1024 * 1024;
        server.reply("/fast.bin", {.generatedSize = size});
        writeHandOff(dir, server.url("/fast.bin"), "fast.bin");
        Window win(dir);
        whenReady(win.form.get(), [&] { return win.form->Progress().value() > 4e6f; },
                  [&] { QTest::mouseClick(win.w<QPushButton>("Command1"), Qt::LeftButton); }, "4 MB read");
        win.form->Load();
        QVERIFY(win.form->isUnloaded());
        const auto part = fs::file_size(dir.path() / "My Downloaded Files" / "fast.bin");
        QVERIFY(part > 0);
        QVERIFY(part < size);
        QVERIFY(!fs::exists(dir.path() / kSettingsName));
    }

    void commandsAfterCompletion()
    {
        TempDir dir;
        TestServer server;
        server.reply("/d/a.zip", {.body = "zip"});
        const std::string url = server.url("/d/a.zip") + "?q=one+two";
        writeHandOff(dir, url, "a.zip");
        Window win(dir, u"https://example.org/code page");
        win.form->Load();
        QVERIFY(win.form->isVisible());
        QCOMPARE(dl::test::readFile(dir.file("My Downloaded Files/a.zip")), std::string("zip"));

        const std::u16string folder = (dir.path() / "My Downloaded Files").u16string();
        auto& calls = win.runner.calls;
        QTest::mouseClick(win.w<QPushButton>("Command3"), Qt::LeftButton);
        QCOMPARE(calls.size(), std::size_t(1));
        QCOMPARE(qs(calls.back().line), qs(u"start \"" + folder + u"/a.zip\""));
        QCOMPARE(calls.back().style, windowStyle::kHidden);
        auto parsed = parseCommandLine(calls.back().line);
        QVERIFY(parsed && parsed->kind == ProgramCommand::Kind::Open);
        QCOMPARE(qs(parsed->argument), qs(folder + u"/a.zip"));

        QTest::mouseClick(win.w("Command4"), Qt::LeftButton);
        QCOMPARE(calls.size(), std::size_t(2));
        QCOMPARE(qs(calls.back().line), QString::fromStdString("start \"" + server.url("/d/a.zip") + "?q=one two\""));
        QCOMPARE(win.text("CurURL"), QString::fromStdString(url)); // the label keeps its "+"

        // A hostile address reaches the opener as one argument, unchanged.
        const QString hostile = "http://h/\"; rm -rf ~; \"$(reboot)`id`";
        win.w("CurURL")->setText(hostile);
        QTest::mouseClick(win.w("Command4"), Qt::LeftButton);
        QCOMPARE(calls.size(), std::size_t(3));
        parsed = parseCommandLine(calls.back().line);
        QVERIFY(parsed);
        QCOMPARE(qs(parsed->argument), hostile);
        // Anything but a web address is not handed on.
        win.w("CurURL")->setText("/usr/bin/xterm");
        QTest::mouseClick(win.w("Command4"), Qt::LeftButton);
        QCOMPARE(calls.size(), std::size_t(3));

        QTest::mouseClick(win.w("Label8"), Qt::LeftButton);
        QCOMPARE(calls.size(), std::size_t(4));
        QCOMPARE(qs(calls.back().line), QString("start https://example.org/code page"));
        QCOMPARE(calls.back().style, windowStyle::kHidden);
        QVERIFY(win.form->isVisible());

        QTest::mouseClick(win.w<QPushButton>("Command2"), Qt::LeftButton);
        QCOMPARE(calls.size(), std::size_t(5));
        QCOMPARE(qs(calls.back().line), qs(u"Explorer \"" + folder + u"\""));
        QCOMPARE(calls.back().style, windowStyle::kNormalFocus);
        QVERIFY(win.form->isUnloaded());
        QVERIFY(!win.form->isVisible());
    }

    // The files live beside the program unless it cannot write there.
    void programFolderFallsBackToTheDataFolder()
    {
        TempDir dir;
        QCOMPARE(QString::fromStdString(programFolder(dir.path()).string()), QString::fromStdString(dir.path().string()));
        const bool hadOld = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        const QByteArray old = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.file("data")));
        // A folder that cannot be written to stands in for an installed one.
        const fs::path chosen = programFolder("/nonexistent/bin");
        hadOld ? qputenv("XDG_DATA_HOME", old) : qunsetenv("XDG_DATA_HOME");
        QCOMPARE(QString::fromStdString(chosen.string()), QString::fromStdString(dir.file("data/Fetchpane")));
        QVERIFY(fs::is_directory(chosen));
    }

    void controlNotRegistered()
    {
        TempDir dir;
        writeHandOff(dir, "http://127.0.0.1:9/x", "x");
        qputenv("DL_REGISTRY_FILE", QByteArray::fromStdString(dir.file("empty-registry.ini")));
        RecordingServices services;
        RecordingRunner runner;
        Form2Options o;
        o.folder = dir.path();
        o.runner = &runner;
        o.services = &services;
        o.registerCommand = u"dlreg /usr/lib/libDownloader.so";
        const int status = runFetchpane(std::move(o));
        qputenv("DL_REGISTRY_FILE", QByteArray::fromStdString(registry_));
        QCOMPARE(status, 1);
        QCOMPARE(services.boxes.size(), std::size_t(1));
        QVERIFY(qs(services.boxes[0]).contains("Downloader.DownLoad"));
        QVERIFY(qs(services.boxes[0]).contains("dlreg /usr/lib/libDownloader.so"));
        QVERIFY(fs::exists(dir.path() / kHandOffName)); // not consumed
    }
};

QTEST_MAIN(TestForm2)
#include "tst_form2.moc"
