// Form2 on the offscreen platform with the registered Downloader library,
// against the loopback test server: start-up, progress, completion and the
// window's commands.
#include "downloader/Identifiers.h"
#include "platform/qt/QtServices.h"
#include "platform/qt/QtText.h"
#include "downloader/Numbers.h"
#include "downloader/Text.h"
#include "platform/services/ProgramRunner.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tools/loopback/TestServer.h"
#include "platform/qt/FormWidgets.h"
#include "window/Commands.h"
#include "window/Form2.h"
#include "window/Program.h"
#include "window/HandOff.h"
#include "window/Layout.h"
#include "window/Opener.h"
#include "window/SingleProgress.h"

#include <QCheckBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>
#include <QUrl>

#include <locale.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <memory>

using namespace dl;
using namespace dl::window;
using dl::test::TempDir;
using dl::test::TestServer;
namespace fs = std::filesystem;

namespace {

// Records command lines instead of running them, and reports success, so a click can be checked
// without starting a program. The line arrives as a view and is copied into an owned string,
// because a test reads it after the call has returned.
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

struct RecordingStarter : ProgramStarter {
    std::vector<std::vector<std::string>> calls;
    bool start(const std::vector<std::string>& argv) override
    {
        calls.push_back(argv);
        return true;
    }
};

const WebBrowser kTestBrowser{"test-browser.desktop", "Test Browser", {"/opt/test/browser", "--new-tab", "%U"}};

// Answers a message box with OK at once, where a real one would wait for a click. The text alone
// is kept, in order of appearance.
struct RecordingServices : QtServices {
    std::vector<std::u16string> boxes;
    int messageBox(std::u16string_view text, std::u16string_view, int) override
    {
        boxes.emplace_back(text);
        return box::kOk;
    }
};

// Writes the file that Load reads: a first line, then the address, the file name and the user,
// each line ended by CR LF. The values go in as they are, so a line break in one of them would
// start a new line of the file.
void writeHandOff(const TempDir& dir, const std::string& url, const std::string& file)
{
    dl::test::writeFile(dir.file(kHandOffName), "launcher\r\nURL:" + url + "\r\nFLE:" + file + "\r\nUSR:tester\r\n");
}

// Runs `act` at the first pump (inside the control's calls) where `ready`
// holds; fails the test, naming `what`, if it never does within 30 s.
void whenReady(QObject* context, std::function<bool()> ready, std::function<void()> act,
               const char* what = "the moment to act")
{
    // The timer belongs to the context object, so the polling ends with that object if the moment
    // has not come by then.
    auto* t = new QTimer(context);
    // Shared, because the lambda outlives this call and is copied into the connection; a clock
    // local to this function would be gone at the first timeout.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(t, &QTimer::timeout, [t, ready, act, clock, what] {
        const bool now = ready();
        // With ready still false at 29995 ms this returns and the next tick asks again; from 30000
        // ms on it falls through and fails the test. If ready holds on that last tick, the action
        // still runs.
        if (!now && clock->elapsed() < 30000)
            return;
        // Stopped before the action runs, since an action that processes events could otherwise be
        // entered a second time. The timer is still emitting its signal here, so it is deleted
        // later and not on the spot.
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
        : Window(dir.path(), std::move(codePage))
    {}
    explicit Window(const fs::path& folder, std::u16string codePage = u"https://example.org/downloader",
                    ProgramRunner* opener = nullptr)
    {
        Form2Options o;
        o.folder = folder;
        o.runner = opener ? opener : &runner;
        o.services = &services;
        o.codePage = std::move(codePage);
        o.browser = kTestBrowser;
        o.starter = &starter;
        form = std::make_unique<Form2>(std::move(o));
    }
    template <class T = QLabel>
    T* w(const char* name) const
    {
        return form->findChild<T*>(name);
    }
    QString text(const char* name) const { return w<QWidget>(name)->property("text").toString(); }

    RecordingRunner runner;
    RecordingStarter starter;
    RecordingServices services;
    std::unique_ptr<Form2> form;
};

// An opener that ends as a test says, as xdg-open does (3: no program for
// it), or never (the program it started runs on); or one that cannot start.
struct ScriptedOpener : WatchedRunner {
    std::vector<std::u16string> lines;
    std::optional<int> status = 0;
    bool starts = true;
    bool runWatched(std::u16string_view line, int, Ended ended) override
    {
        lines.emplace_back(line);
        if (!starts)
            return false;
        if (status && ended)
            QTimer::singleShot(0, qApp, [ended, s = *status] { ended(s); });
        return true;
    }
};

// The test's own data folder, so the home trash is the test's.
class OwnDataFolder {
public:
    explicit OwnDataFolder(const fs::path& data) : had_(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
    {
        old_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.string()));
    }
    ~OwnDataFolder() { had_ ? qputenv("XDG_DATA_HOME", old_) : qunsetenv("XDG_DATA_HOME"); }

private:
    bool had_;
    QByteArray old_;
};

QStringList namesIn(const fs::path& folder)
{
    QStringList out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        out << QString::fromStdString(e.path().filename().string());
    out.sort();
    return out;
}

const std::string kEarlier = "the user's earlier copy, which no download may lose";

// WCAG's contrast of two colours, 1 to 21.
double contrast(const QColor& a, const QColor& b)
{
    auto luminance = [](const QColor& c) {
        // Undoes the sRGB coding before the channels are weighted. Small values take the straight
        // part, so 0.03 gives 0.03 / 12.92, about 0.0023; larger ones take the power curve.
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour always goes on top, so the order of the arguments does not matter. White
    // and black give (1 + 0.05) / (0 + 0.05) = 21, two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour a widget's surface shows: that of the nearest widget, itself
// or above, that fills its background (the window always does).
QColor surfaceOf(const QWidget* w)
{
    // A widget that does not fill its background shows what lies behind it, so its own palette
    // could name a colour that is nowhere on the screen.
    for (const QWidget* p = w; p; p = p->parentWidget())
        if (p->autoFillBackground() || p->isWindow())
            return p->palette().color(p->backgroundRole());
    // Reached only for a null widget, as a widget without a parent counts as a window.
    return {};
}

// A dark theme as qt6ct's "darker" scheme gives it.
QPalette darkPalette()
{
    QPalette p(QColor(53, 53, 53));
    // Without a colour group, setColor sets the active, inactive and disabled colours alike, so
    // disabled texts are white here too.
    p.setColor(QPalette::Window, QColor(53, 53, 53));
    p.setColor(QPalette::Base, QColor(42, 42, 42));
    p.setColor(QPalette::WindowText, QColor(255, 255, 255));
    p.setColor(QPalette::Text, QColor(255, 255, 255));
    p.setColor(QPalette::ButtonText, QColor(255, 255, 255));
    return p;
}

// How often a widget was painted, and what it showed the last time: the
// bar's step, a label's text.
class Painted : public QObject {
public:
    explicit Painted(QWidget* w) { w->installEventFilter(this); }
    int count = 0;
    QString last;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            ++count;
            const auto* bar = qobject_cast<QProgressBar*>(o);
            last = bar ? QString::number(bar->value()) : o->property("text").toString();
        }
        return false;
    }
};

// A style that counts what it is asked to draw of a progress bar.
class CountingStyle : public QProxyStyle {
public:
    CountingStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}
    mutable int progressParts = 0;
    void drawControl(ControlElement e, const QStyleOption* o, QPainter* p, const QWidget* w) const override
    {
        if (e == CE_ProgressBar || e == CE_ProgressBarGroove || e == CE_ProgressBarContents || e == CE_ProgressBarLabel)
            ++progressParts;
        QProxyStyle::drawControl(e, o, p, w);
    }
};

// The whole settings file for an unticked and for a ticked box. Tests compare the file's full
// contents with these, so the lone quote marks and the CR LF line ends count as well.
const std::string kStay = std::string("\"\r\nCLS:0\r\n\"\r\n");
const std::string kClose = std::string("\"\r\nCLS:1\r\n\"\r\n");

} // namespace

class TestForm2 : public QObject {
    Q_OBJECT

    TempDir registryDir_;
    // Kept as a member because controlNotRegistered restores the variable from it, and the tests
    // that start Fetchpane as a process pass it on in the child's environment.
    std::string registry_;

private slots:
    void initTestCase()
    {
        // Qt needs this call when resources are linked in from a static library, and it must come
        // before a window asks for its pictures.
        Q_INIT_RESOURCE(fetchpane);
        registry_ = registryDir_.file("registry.ini");
        qputenv("DL_REGISTRY_FILE", QByteArray::fromStdString(registry_));
        // The registering tool is a separate process and is given the variable in its own
        // environment; the call before it serves this process, where the windows look the control
        // up. If registering fails, the tests have no control to load, so the tool's error text is
        // shown.
        const auto r = dl::test::runProcess({DLREG, DOWNLOADER_LIBRARY}, {{"DL_REGISTRY_FILE", registry_}});
        QVERIFY2(r.status == 0, r.err.c_str());
    }

    void layoutFollowsTheTable()
    {
        TempDir dir;
        // Neither loaded nor shown, so what follows is the state that construction alone leaves.
        Window win(dir);
        QVERIFY(!win.form->controlError());
        // The table is in twips, 1440 to the inch, so 1440 twips come to 96 pixels at 96 dpi.
        // Taking the screen's own figure keeps the test independent of the machine.
        const double dpi = win.form->screen()->logicalDotsPerInch();
        for (const FormRow& c : kForm2Controls) {
            auto* w = win.form->findChild<QWidget*>(c.name);
            QVERIFY2(w, c.name);
            // Positions count from the parent widget, so they mean nothing until the parent is
            // right. A row without a parent belongs to the form itself.
            QCOMPARE(w->parentWidget()->objectName(), QString(c.parent ? c.parent : "Form2"));
            QCOMPARE(w->x(), twipsToPixels(c.left, dpi));
            QCOMPARE(w->y(), twipsToPixels(c.top, dpi));
            // An auto-sized control takes its size from its text and font, and the row's width and
            // height do not bind it.
            if (!(c.look & look::kAutoSize))
                QCOMPARE(w->size(), QSize(twipsToPixels(c.width, dpi), twipsToPixels(c.height, dpi)));
            // Its colour, and the marked font's bold and underline, as its row says.
            const QColor text = c.look & look::kGreen  ? QColor(0, 128, 0)
                                : c.look & look::kBlue ? QColor(0, 0, 255)
                                                       : QColor(Qt::black);
            QCOMPARE(w->palette().color(QPalette::WindowText), text);
            QCOMPARE(w->font().bold(), bool(c.look & look::kBold));
            QCOMPARE(w->font().underline(), bool(c.look & look::kUnderline));
            QCOMPARE(qobject_cast<ElidingLabel*>(w) != nullptr, c.kind == Kind::ElidingLabel);
        }
        QCOMPARE(win.form->size(), QSize(twipsToPixels(kClientWidth, dpi), twipsToPixels(kClientHeight, dpi)));
        QCOMPARE(win.form->windowTitle(), QString("Download"));
        QVERIFY(!(win.form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(win.text("CurUSER"), QString("Current User:"));
        QCOMPARE(win.w<QCheckBox>("Check1")->checkState(), Qt::Unchecked);
        QCOMPARE(win.form->Progress().max(), 100.0f);
        QCOMPARE(win.form->Timer1().interval(), 500);
        // The timer runs from construction on, before Load, which is why a tick can come before
        // the first event of a download.
        QVERIFY(win.form->Timer1().isActive());
        QCOMPARE(win.w("Percent")->font().bold(), true);
        QCOMPARE(win.w("Command4")->font().underline(), true);
        QCOMPARE(win.w("CurSpeed")->palette().color(QPalette::WindowText), QColor(0, 128, 0));
        QCOMPARE(win.w("Label8")->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        // Texts from the hand-off file are shown as they are, never as markup.
        for (auto* l : win.form->findChildren<QLabel*>())
            QCOMPARE(l->textFormat(), Qt::PlainText);
        // A picture that could not be loaded has a size of 0 by 0, so comparing sizes also shows
        // that the resource was found.
        for (const char* picture : {"Image1", "Image2"})
            QCOMPARE(win.w(picture)->pixmap().size(), QSize(32, 32));
        // value(0) gives an invalid size for an empty list, so a missing icon fails the comparison
        // and does not read past the end.
        QCOMPARE(win.form->windowIcon().availableSizes().value(0), QSize(32, 32));
        for (const FormRow& c : kForm2Controls) {
            if (!(c.look & look::kHand))
                continue;
            const QCursor cursor = win.form->findChild<QWidget*>(c.name)->cursor();
            // The hot spot decides which pixel of the picture does the pointing; the same picture
            // with another hot spot would click beside the place the user aims at.
            QCOMPARE(cursor.hotSpot(), QPoint(5, 1));
            QCOMPARE(cursor.pixmap().size(), QSize(32, 32));
        }
        // Label8 is sized to its text and stays inside the window.
        QVERIFY(win.w("Label8")->geometry().right() < win.form->width());
    }

    void noHandOffEndsWithoutAWindow()
    {
        TempDir dir;
        // This file would tick the box if it were read. That gives the unchecked box below its
        // meaning, as without the file the box would be unchecked anyway.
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
        // Offscreen there is no front to bring the window to.
        QTest::failOnWarning(QRegularExpression("does not support raise"));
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
        QCOMPARE(win.text("Command1"), QString("Close"));
        QVERIFY(win.w<QPushButton>("Command3")->isEnabled());
        QVERIFY(!win.text("Label6").isEmpty());
        QVERIFY(win.text("Label6") != qs(kCreditLine));
        // The end's counts are drawn at once, not at the next tick.
        QCOMPARE(win.text("BytesRead"), QString("150 kb"));
        QCOMPARE(win.text("BytesLeft"), QString("0 bytes"));
        // The idle window keeps ticking: final figures, and Open stays enabled.
        win.form->Tick();
        QVERIFY(win.w<QPushButton>("Command3")->isEnabled());
        QCOMPARE(win.text("BytesRead"), QString("150 kb"));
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
        // A file that was there before tells whether the folder was kept; one that had been
        // deleted and made again would lack it.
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
            std::int32_t count = n;
            win.form->onRecievedBytes(count, n);
        };
        received(40);
        win.form->drawFigures();
        QCOMPARE(win.text("Percent"), QString("40%"));
        received(1024);
        win.form->drawFigures();
        QCOMPARE(win.form->Progress().value(), 40.0f);
        QCOMPARE(win.text("Percent"), QString("40%"));
        win.form->Tick();
        QCOMPARE(win.text("BytesRead"), "1" + QString(QChar(dl::decimalSeparator())) + "02 kb");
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
        // After a completed download this button says Close, so Cancel shows that the failure was
        // not taken for a completion.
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
        whenReady(
            win.form.get(), [&] { return win.form->isVisible() && latch->waitReached(std::chrono::milliseconds(0)); },
            [&] {
                QTest::mouseClick(win.w<QPushButton>("Command1"), Qt::LeftButton);
                latch->open();
            },
            "the window shown while the reply is held");
        win.form->Load();
        QVERIFY(win.form->isUnloaded());
        QVERIFY(!win.form->isVisible());
        QVERIFY(!fs::exists(dir.path() / "My Downloaded Files")); // no step after the header request ran
        // It named the folder it would have saved into from the start.
        QCOMPARE(win.text("SaveTo"),
                 "Save To: " + QString::fromStdString((dir.path() / "My Downloaded Files").string()));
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
        QString read, left, speed, timeLeft, caption, saveTo;
        QObject::connect(&win.form->Timer1(), &QTimer::timeout, win.form.get(), [&] {
            if (openAtFirstTick)
                return;
            latch->open();
            openAtFirstTick = win.w<QPushButton>("Command3")->isEnabled();
            read = win.text("BytesRead"), left = win.text("BytesLeft");
            speed = win.text("CurSpeed"), timeLeft = win.text("TimeLeft");
            caption = win.form->windowTitle(), saveTo = win.text("SaveTo");
        });
        win.form->Load();
        QVERIFY(openAtFirstTick);
        QCOMPARE(*openAtFirstTick, open);
        QCOMPARE(read, QString("0 bytes"));
        QCOMPARE(left, QString("100 bytes"));
        QCOMPARE(speed, QString());
        QCOMPARE(timeLeft, QString());
        QCOMPARE(caption, "0% Downloaded: " + file);
        // While the headers are awaited it names the folder it will save into.
        QCOMPARE(saveTo, "Save To: " + QString::fromStdString((dir.path() / "My Downloaded Files").string()));
    }

    // No reply at all: nothing is known of the size, so Bytes Left says
    // nothing, rather than the bar's 100 it was never given.
    void bytesLeftSaysNothingWithoutAReply_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("a refused connection") << QString::fromStdString(dl::test::refusedUrl("/f.bin"));
        QTest::newRow("a name that does not resolve") << "http://no-such-host.invalid/f.bin";
    }
    void bytesLeftSaysNothingWithoutAReply()
    {
        QFETCH(QString, url);
        TempDir dir;
        writeHandOff(dir, url.toStdString(), "f.bin");
        Window win(dir);
        win.form->Load();
        QVERIFY(win.form->isVisible());
        QVERIFY(!win.form->completed());
        win.form->Tick();
        QCOMPARE(win.text("BytesLeft"), QString());
        QCOMPARE(win.text("BytesRead"), QString("0 bytes"));
        QCOMPARE(win.form->windowTitle(), QString("0% Downloaded: f.bin"));
    }

    // The caption's percent is the bar's label's, at every chunk, not the one
    // the last tick saw; before the first tick the caption stays "Download".
    void theCaptionSaysThePercentOfTheBar()
    {
        TempDir dir;
        Window win(dir);
        auto received = [&](std::int32_t n) {
            std::int32_t count = n;
            win.form->onRecievedBytes(count, n);
        };
        win.form->Timer1().stop(); // the test ticks, while the event loop runs for the pace
        received(10);
        // Drawn at the pace's turn, not inside the event.
        QCOMPARE(win.text("Percent"), QString("0%"));
        QTRY_COMPARE(win.text("Percent"), QString("10%"));
        QCOMPARE(win.form->windowTitle(), QString("Download"));
        win.form->Tick();
        QCOMPARE(win.form->windowTitle(), QString("10% Downloaded: "));
        for (const std::int32_t n : {11, 37, 99, 100}) {
            received(n);
            win.form->drawFigures();
            QCOMPARE(win.text("Percent"), QString::number(n) + "%");
            QCOMPARE(win.form->windowTitle(), win.text("Percent") + " Downloaded: ");
        }
    }

    // However many chunks arrive, the bar and the percent label are drawn
    // at most about 20 times a second, and the last drawing shows the end.
    void theFiguresAreDrawnAtTheirOwnPace()
    {
        TempDir dir;
        TestServer server;
        // A KiB at a time: the control's events come about a thousand times a second.
        server.reply("/f.bin", {.generatedSize = 2 * 1024 * 1024, .bodyDelayPerKiB = std::chrono::milliseconds(1)});
        writeHandOff(dir, server.url("/f.bin"), "f.bin");
        dl::test::writeFile(dir.file(kSettingsName), kStay);
        Window win(dir);
        auto* bar = win.w<QProgressBar>("Progress");
        Painted barPaints(bar), percentPaints(win.w("Percent"));
        // Other events turn the event loop often, as a mouse over the
        // window does: any turn could draw, the pace says which do.
        QTimer busy;
        QObject::connect(&busy, &QTimer::timeout, [] {});
        busy.start(5);
        QElapsedTimer clock;
        clock.start();
        win.form->Load();
        const double seconds = static_cast<double>(clock.elapsed()) / 1000;
        QVERIFY2(win.form->completed(), qPrintable(win.form->failureText()));
        QTRY_COMPARE(barPaints.last, QString::number(bar->maximum()));
        QTRY_COMPARE(percentPaints.last, QString("100%"));
        // And a few more: the window's first drawings, and those that go
        // with a new status text or the end.
        const int bound = static_cast<int>(seconds * 20) + 10;
        for (const Painted* p : {&barPaints, &percentPaints})
            QVERIFY2(p->count <= bound, qPrintable(QString("%1 paints in %2 s").arg(p->count).arg(seconds)));
    }

    // A download that breaks off leaves its last figures drawn, not the
    // ones of an earlier moment.
    void aBrokenDownloadShowsItsLastFigures()
    {
        TempDir dir;
        TestServer server;
        // Small enough to be all in before the first chunk is read: the
        // window's event loop need not run between the last chunk and the end.
        server.reply("/f.bin", {.generatedSize = 200 * 1024, .closeAfter = 100 * 1024 + 512});
        writeHandOff(dir, server.url("/f.bin"), "f.bin");
        Window win(dir);
        win.form->Load();
        QVERIFY(!win.form->completed());
        QCOMPARE(win.form->Progress().value(), 100.0f * 1024 + 512);
        QCOMPARE(win.text("Percent"), QString("50%"));
        // The bar within a pixel of it.
        const auto* bar = win.w<QProgressBar>("Progress");
        const double shown = bar->value() * 1.0 / bar->maximum(), read = (100.0 * 1024 + 512) / (200 * 1024);
        QVERIFY2(std::abs(shown - read) * bar->width() < 1, qPrintable(QString::number(shown)));
    }

    // The bar draws itself, never through the style's progress bar (whose
    // fill wakes Qt's pooled threads at every repaint): a sunken edge, a
    // field of the base colour, and the part done from the left in the
    // highlight colour.
    void theBarDrawsItsOwnFill_data()
    {
        QTest::addColumn<float>("value");
        QTest::newRow("empty") << 0.0f;
        QTest::newRow("a quarter") << 25.0f;
        QTest::newRow("half") << 50.0f;
        QTest::newRow("full") << 100.0f;
    }
    void theBarDrawsItsOwnFill()
    {
        QFETCH(float, value);
        CountingStyle style;
        SingleProgress bar;
        bar.setStyle(&style);
        bar.resize(204, 17);
        QVERIFY(bar.setMax(100));
        QVERIFY(bar.setSingleValue(value));
        bar.present();
        const QImage image = bar.grab().toImage();
        QCOMPARE(style.progressParts, 0);
        const QPalette& pal = bar.palette();
        const auto colour = [&pal](QPalette::ColorRole role) { return pal.color(role).rgb(); };
        const QRgb fill = colour(QPalette::Highlight), field = colour(QPalette::Base);
        QVERIFY(fill != field);
        // The edge: dark above and to the left, lighter below and to the
        // right, yet not lost in the field.
        QCOMPARE(image.pixel(0, 8), colour(QPalette::Dark));
        QCOMPARE(image.pixel(100, 0), colour(QPalette::Dark));
        const QRgb lower = image.pixel(203, 8);
        QCOMPARE(image.pixel(100, 16), lower);
        QVERIFY(qGray(lower) > qGray(colour(QPalette::Dark)) && lower != field);
        // Inside, 200 pixels: the part done from the left, the rest of the field.
        const int done = static_cast<int>(value * 2);
        for (int x = 1; x < 203; ++x)
            for (int y : {1, 2, 8, 14, 15})
                QVERIFY2(image.pixel(x, y) == (x >= 2 && x - 2 < done && y >= 2 && y <= 14 ? fill : field),
                         qPrintable(QString("pixel %1, %2").arg(x).arg(y)));
    }

    // Cancel, Open Folder and the close box during a download: the window
    // closes, the part written stays as NAME.part (never under the name of
    // the whole file), no completion, no settings written.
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
        whenReady(
            win.form.get(), [&] { return win.form->Progress().value() > 800000; },
            [&] {
                if (how == "close")
                    win.form->close();
                else
                    QTest::mouseClick(win.w<QPushButton>(how.toLatin1().constData()), Qt::LeftButton);
            },
            "800000 bytes read");
        win.form->Load();
        QVERIFY(win.form->isUnloaded());
        QVERIFY(!win.form->isVisible());
        QVERIFY(ticks.count() >= 1); // the timer ran inside the transfer
        QVERIFY(!fs::exists(dir.path() / "My Downloaded Files" / "big.bin"));
        const auto part = fs::file_size(dir.path() / "My Downloaded Files" / "big.bin.part");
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

    // A file of the download's name goes to the trash (the test's own) and
    // stays there when the download completes; when it does not, the file
    // comes back, and what arrived is NAME.part, never under the name of the
    // whole file. The window says so under its status text.
    void anEarlierCopyGoesToTheTrashAndComesBack_data()
    {
        QTest::addColumn<QString>("end"); // "completes", "Cancel", "cut": the server closes half way
        QTest::addColumn<bool>("earlier");
        QTest::addColumn<bool>("olderPart"); // a NAME.part of an earlier run, replaced
        QTest::newRow("completes") << "completes" << true << false;
        QTest::newRow("Cancel") << "Cancel" << true << false;
        QTest::newRow("cut by the server") << "cut" << true << true;
        QTest::newRow("cut, no earlier file") << "cut" << false << false;
    }
    void anEarlierCopyGoesToTheTrashAndComesBack()
    {
        QFETCH(QString, end);
        QFETCH(bool, earlier);
        QFETCH(bool, olderPart);
        TempDir dir;
        const OwnDataFolder data(dir.path() / "data");
        TestServer server;
        const std::uint64_t size = 2 * 1024 * 1024;
        dl::test::Reply reply{.generatedSize = size};
        if (end == "Cancel")
            reply.bodyDelayPerKiB = std::chrono::milliseconds(1);
        if (end == "cut")
            reply.closeAfter = 300000;
        server.reply("/f.bin", reply);
        writeHandOff(dir, server.url("/f.bin"), "f.bin");
        const fs::path folder = dir.path() / "My Downloaded Files";
        fs::create_directories(folder);
        const fs::path target = folder / "f.bin", part = folder / "f.bin.part";
        if (earlier)
            dl::test::writeFile(target.string(), kEarlier);
        if (olderPart)
            dl::test::writeFile(part.string(), "the part an earlier run left");

        Window win(dir);
        if (end == "Cancel")
            whenReady(
                win.form.get(), [&] { return win.form->Progress().value() > 200000; },
                [&] { QTest::mouseClick(win.w<QPushButton>("Command1"), Qt::LeftButton); }, "200000 bytes read");
        win.form->Load();

        const fs::path trash = dir.path() / "data" / "Trash";
        const std::string body = dl::test::generatedBytes(1, 0, size);
        auto* below = win.w("ErrorCause");
        if (end == "completes") {
            QVERIFY(win.form->completed());
            QVERIFY(dl::test::readFile(target.string()) == body);
            QVERIFY(!fs::exists(part));
            QCOMPARE(namesIn(trash / "files"), QStringList{"f.bin"});
            QCOMPARE(dl::test::readFile((trash / "files" / "f.bin").string()), kEarlier);
            const std::string info = dl::test::readFile((trash / "info" / "f.bin.trashinfo").string());
            const QByteArray path =
                QUrl::toPercentEncoding(QString::fromStdString((fs::canonical(folder) / "f.bin").string()), "/");
            QVERIFY2(info.starts_with("[Trash Info]\nPath=" + path.toStdString() + "\nDeletionDate="), info.c_str());
            QCOMPARE(win.form->notice(), QString("The earlier f.bin was moved to the trash."));
            QVERIFY(below->isVisibleTo(win.form.get()));
            QCOMPARE(below->text(), win.form->notice());
            return;
        }
        QVERIFY(!win.form->completed());
        const std::string arrived = dl::test::readFile(part.string());
        QVERIFY2(!arrived.empty() && arrived.size() < size, qPrintable(QString::number(arrived.size())));
        QVERIFY(arrived == body.substr(0, arrived.size()));
        if (earlier)
            QCOMPARE(dl::test::readFile(target.string()), kEarlier);
        else
            QVERIFY(!fs::exists(target));
        QCOMPARE(namesIn(trash / "files"), QStringList());
        QCOMPARE(namesIn(trash / "info"), QStringList());
        QCOMPARE(win.form->notice(), QString("What arrived is kept as f.bin.part.") +
                                         (earlier ? " The earlier f.bin is back in place." : ""));
        if (end == "cut") {
            QVERIFY(win.form->isVisible());
            QVERIFY(below->isVisibleTo(win.form.get()));
            QVERIFY(below->toolTip().startsWith(win.form->notice() + "\n")); // the cause after it
            QVERIFY(below->text().startsWith(win.form->notice()));
        }
    }

    // On a file system where no trash can be made the earlier file is left
    // to the download, which replaces it as it always has, and the window
    // says so.
    void withoutATrashTheDownloadReplacesTheFileAndSaysSo()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to mount a file system of its own (the rule is tested without the window in "
                  "EarlierCopy.WithoutATrashTheFileIsLeftToTheDownloadAndTheNotesSaySo)");
        TempDir dir, home;
        const OwnDataFolder data(home.path() / "data");
        QCOMPARE(::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=4m,mode=0755"), 0);
        struct Unmount {
            fs::path at;
            ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        } unmount{dir.path()};
        dl::test::writeFile(dir.file(".Trash-" + std::to_string(::geteuid())), "");
        TestServer server;
        server.reply("/f.bin", {.body = "the new body"});
        writeHandOff(dir, server.url("/f.bin"), "f.bin");
        const fs::path target = dir.path() / "My Downloaded Files" / "f.bin";
        fs::create_directories(target.parent_path());
        dl::test::writeFile(target.string(), kEarlier);
        Window win(dir);
        win.form->Load();
        QVERIFY(win.form->completed());
        QCOMPARE(dl::test::readFile(target.string()), std::string("the new body"));
        const QString notice = win.form->notice();
        QVERIFY2(
            notice.startsWith("The earlier f.bin could not be moved to the trash (no trash can be made on the file "
                              "system of ") &&
                notice.endsWith("): the download replaces it."),
            qPrintable(notice));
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
        whenReady(
            win.form.get(), [&] { return win.form->Progress().value() > 4e6f; },
            [&] { QTest::mouseClick(win.w<QPushButton>("Command1"), Qt::LeftButton); }, "4 MB read");
        win.form->Load();
        QVERIFY(win.form->isUnloaded());
        const auto part = fs::file_size(dir.path() / "My Downloaded Files" / "fast.bin.part");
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

        // The browser link starts the user's browser itself, never the
        // desktop's opener (which may lead to a download window).
        QCOMPARE(win.text("Command4"), QString("Download With Test Browser"));
        auto& started = win.starter.calls;
        QTest::mouseClick(win.w("Command4"), Qt::LeftButton);
        QCOMPARE(calls.size(), std::size_t(1));
        QCOMPARE(started.size(), std::size_t(1));
        QCOMPARE(started.back(),
                 (std::vector<std::string>{"/opt/test/browser", "--new-tab", server.url("/d/a.zip") + "?q=one two"}));
        QCOMPARE(win.text("CurURL"), QString::fromStdString(url)); // the label keeps its "+"

        // A hostile address reaches the browser as one argument, unchanged.
        const QString hostile = "http://h/\"; rm -rf ~; \"$(reboot)`id`";
        win.w("CurURL")->setText(hostile);
        QTest::mouseClick(win.w("Command4"), Qt::LeftButton);
        QCOMPARE(started.size(), std::size_t(2));
        QCOMPARE(QString::fromStdString(started.back().back()), hostile);
        // Anything but a web address is not handed on.
        win.w("CurURL")->setText("/usr/bin/xterm");
        QTest::mouseClick(win.w("Command4"), Qt::LeftButton);
        QCOMPARE(started.size(), std::size_t(2));

        QTest::mouseClick(win.w("Label8"), Qt::LeftButton);
        QCOMPARE(calls.size(), std::size_t(2));
        QCOMPARE(qs(calls.back().line), QString("start https://example.org/code page"));
        QCOMPARE(calls.back().style, windowStyle::kHidden);
        QVERIFY(win.form->isVisible());

        QTest::mouseClick(win.w<QPushButton>("Command2"), Qt::LeftButton);
        QCOMPARE(calls.size(), std::size_t(3));
        QCOMPARE(qs(calls.back().line), qs(u"Explorer \"" + folder + u"\""));
        QCOMPARE(calls.back().style, windowStyle::kNormalFocus);
        QVERIFY(win.form->isUnloaded());
        QVERIFY(!win.form->isVisible());
    }

    // When the opener cannot open the file or the folder, the status line
    // says why and the window stays; Open Folder closes it once the opener
    // has shown the folder, or has run a while without failing.
    void whatTheOpenerCannotOpenIsSaid_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("status"); // -1: the opener never ends
        QTest::addColumn<bool>("starts");
        QTest::addColumn<QString>("says"); // "@" stands for the download folder; empty: the status line is unchanged
        QTest::addColumn<bool>("closes");
        QTest::newRow("Open, no program")
            << "Command3" << 3 << true << "No program opens a.zip: the desktop has none set for it." << false;
        QTest::newRow("Open, the file gone")
            << "Command3" << 2 << true << "Cannot open a.zip: it is not there." << false;
        QTest::newRow("Open, opened") << "Command3" << 0 << true << "" << false;
        QTest::newRow("Open Folder, no program")
            << "Command2" << 3 << true << "No program opens the folder @: the desktop has none set for it." << false;
        QTest::newRow("Open Folder, no opener")
            << "Command2" << 0 << false
            << "Cannot open the folder @: the desktop's opener xdg-open could not be started." << false;
        QTest::newRow("Open Folder, the program failed")
            << "Command2" << 4 << true
            << "Cannot open the folder @: the program for it failed (xdg-open ended with status 4)." << false;
        QTest::newRow("Open Folder, opened") << "Command2" << 0 << true << "" << true;
        QTest::newRow("Open Folder, the opener runs on") << "Command2" << -1 << true << "" << true;
    }
    void whatTheOpenerCannotOpenIsSaid()
    {
        QFETCH(QString, command);
        QFETCH(int, status);
        QFETCH(bool, starts);
        QFETCH(QString, says);
        QFETCH(bool, closes);
        TempDir dir;
        TestServer server;
        server.reply("/a.zip", {.body = "zip"});
        writeHandOff(dir, server.url("/a.zip"), "a.zip");
        ScriptedOpener opener;
        opener.status = status < 0 ? std::nullopt : std::optional<int>(status);
        opener.starts = starts;
        Window win(dir.path(), u"https://example.org/downloader", &opener);
        win.form->Load();
        QVERIFY(win.form->completed());
        const QString before = win.text("Label6");
        QTest::mouseClick(win.w<QPushButton>(command.toLatin1().constData()), Qt::LeftButton);
        QCOMPARE(opener.lines.size(), std::size_t(1));
        if (closes) {
            QTRY_VERIFY_WITH_TIMEOUT(win.form->isUnloaded(), 20000);
            return;
        }
        const QString folder = QString::fromStdString((dir.path() / "My Downloaded Files").string());
        const QString expected = says.isEmpty() ? before : QString(says).replace("@", folder);
        QTRY_COMPARE_WITH_TIMEOUT(win.text("Label6"), expected, 20000);
        QVERIFY(win.form->isVisible());
        QVERIFY(!win.form->isUnloaded());
    }

    // The real opener: xdg-open (a stand-in on PATH) that finds no program
    // ends with 3, and the window hears of it from the thread that waited.
    void theDesktopOpenerSaysWhenNoProgramOpensTheFile()
    {
        TempDir dir, bin;
        dl::test::writeFile(bin.file("xdg-open"), "#!/bin/sh\nexit 3\n");
        ::chmod(bin.file("xdg-open").c_str(), 0755);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(bin.path().string()) + ":" + path);
        struct Restore {
            QByteArray path;
            ~Restore() { qputenv("PATH", path); }
        } restore{path};
        TestServer server;
        server.reply("/a.zip", {.body = "zip"});
        writeHandOff(dir, server.url("/a.zip"), "a.zip");
        DesktopOpener opener;
        Window win(dir.path(), u"https://example.org/downloader", &opener);
        win.form->Load();
        QVERIFY(win.form->completed());
        QTest::mouseClick(win.w<QPushButton>("Command3"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(win.text("Label6"),
                                  QString("No program opens a.zip: the desktop has none set for it."), 20000);
    }

    // The files live beside the program unless it cannot write there.
    void programFolderFallsBackToTheDataFolder()
    {
        TempDir dir;
        QCOMPARE(QString::fromStdString(programFolder(dir.path()).string()),
                 QString::fromStdString(dir.path().string()));
        // Kept apart from the value, so that a variable that was not set ends up unset again and
        // not set to an empty string.
        const bool hadOld = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        const QByteArray old = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.file("data")));
        // A folder that cannot be written to stands in for an installed one.
        const fs::path chosen = programFolder("/nonexistent/bin");
        // Put back before the checks: a QCOMPARE that fails leaves the function at once, and later
        // tests would then run with this test's folder.
        hadOld ? qputenv("XDG_DATA_HOME", old) : qunsetenv("XDG_DATA_HOME");
        QCOMPARE(QString::fromStdString(chosen.string()), QString::fromStdString(dir.file("data/Fetchpane")));
        // Nothing in this test makes the folder, so programFolder must have created it and not
        // just named it.
        QVERIFY(fs::is_directory(chosen));
    }

    void controlNotRegistered()
    {
        TempDir dir;
        writeHandOff(dir, "http://127.0.0.1:9/x", "x");
        // Names a registry file that does not exist, so the control cannot be found although
        // initTestCase registered it.
        qputenv("DL_REGISTRY_FILE", QByteArray::fromStdString(dir.file("empty-registry.ini")));
        // runFetchpane builds its window itself, so the recorders and options are made here and
        // not by the Window helper. They must outlive the call, as the options hold pointers to
        // them.
        RecordingServices services;
        RecordingRunner runner;
        Form2Options o;
        o.folder = dir.path();
        o.runner = &runner;
        o.services = &services;
        o.registerCommand = u"dlreg /usr/lib/libDownloader.so";
        const int status = runFetchpane(std::move(o));
        // Restored before the first check, since a failing check would return and leave the later
        // tests without a control.
        qputenv("DL_REGISTRY_FILE", QByteArray::fromStdString(registry_));
        QCOMPARE(status, 1);
        QCOMPARE(services.boxes.size(), std::size_t(1));
        // The box has to name the missing control and give the command from the options word for
        // word, so that the user can act on it.
        QVERIFY(qs(services.boxes[0]).contains("Downloader.DownLoad"));
        QVERIFY(qs(services.boxes[0]).contains("dlreg /usr/lib/libDownloader.so"));
        QVERIFY(fs::exists(dir.path() / kHandOffName)); // not consumed
    }

    // The register command names paths that exist, and registers when pasted
    // into a shell: for the build tree and for an installed prefix.
    void registerCommandWorksWhenPasted_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::newRow("build tree") << false;
        QTest::newRow("installed") << true;
    }
    void registerCommandWorksWhenPasted()
    {
        QFETCH(bool, installed);
        TempDir dir;
        // In the build tree the window's folder lies beside the tool's: for a tool at
        // x/dlreg/dlreg, two steps up give x and the result is x/window.
        fs::path exeFolder = fs::path(DLREG).parent_path().parent_path() / "window";
        if (installed) {
            // The space in the name shows whether the command quotes its paths; without quotes the
            // shell would split them into several words.
            const fs::path prefix = dir.path() / "a prefix";
            fs::create_directories(prefix / "bin");
            fs::create_directories(prefix / "lib/downloader");
            fs::copy_file(DLREG, prefix / "bin/dlreg");
            const fs::path library = fs::path(DOWNLOADER_LIBRARY);
            // Takes the entries whose names start with libDownloader, as a search from position 0
            // backwards can match only there. Links are copied as links, so a library reached
            // through several names is laid out in the prefix as it was in the build tree.
            for (const auto& e : fs::directory_iterator(library.parent_path()))
                if (e.path().filename().string().rfind("libDownloader", 0) == 0)
                    fs::copy(e.path(), prefix / "lib/downloader" / e.path().filename(),
                             fs::copy_options::copy_symlinks);
            exeFolder = prefix / "bin";
        }
        const std::u16string command = registerCommand(exeFolder, "lib/downloader");
        // The command is handed to the shell as a single string, just as a paste would be. The
        // registry is a new file, so finding it afterwards shows that the command wrote there, and
        // the shared registry is not touched.
        const auto r =
            dl::test::runProcess({"/bin/sh", "-c", toUtf8(command)}, {{"DL_REGISTRY_FILE", dir.file("pasted.ini")}});
        QVERIFY2(r.status == 0, (toUtf8(command) + "\n" + r.err).c_str());
        QVERIFY(fs::exists(dir.file("pasted.ini")));
    }

    // A click toggles between unchecked and checked; grayed comes only from
    // the settings file, and a click leaves it for checked.
    void checkBoxClicksToggleTwoStates()
    {
        TempDir dir;
        Window win(dir);
        auto* box = win.w<QCheckBox>("Check1");
        win.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.form.get()));
        // A check box reacts only on its box and its text. mouseClick aims at the middle of the
        // widget by default, which may lie to the right of both, so the click goes 6 pixels from
        // the left edge, halfway down.
        const QPoint on(6, box->height() / 2);
        QTest::mouseClick(box, Qt::LeftButton, {}, on);
        QCOMPARE(box->checkState(), Qt::Checked);
        QCOMPARE(win.form->Check1Value(), 1);
        QTest::mouseClick(box, Qt::LeftButton, {}, on);
        QCOMPARE(box->checkState(), Qt::Unchecked);
        QTest::keyClick(box, Qt::Key_Space);
        QCOMPARE(box->checkState(), Qt::Checked);
        // Value 2 is the grayed state, the same number that CLS:2 carries in the settings file. It
        // is set from code, since the clicks above went only between 0 and 1.
        win.form->setCheck1Value(2);
        QCOMPARE(box->checkState(), Qt::PartiallyChecked);
        QTest::mouseClick(box, Qt::LeftButton, {}, on);
        QCOMPARE(box->checkState(), Qt::Checked);
    }

    // The two links take focus with Tab and open with Enter or Space; Escape
    // is Cancel.
    void theKeyboardReachesEveryCommand()
    {
        TempDir dir;
        TestServer server;
        server.reply("/k.zip", {.body = "k"});
        writeHandOff(dir, server.url("/k.zip"), "k.zip");
        Window win(dir, u"https://example.org/code");
        win.form->Load();
        QVERIFY(win.form->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(win.form.get()));
        QStringList reached;
        win.w<QPushButton>("Command1")->setFocus();
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : win.form.get(), Qt::Key_Tab);
            if (QWidget* f = QApplication::focusWidget())
                reached << f->objectName();
        }
        QVERIFY2(reached.contains("Command4") && reached.contains("Label8"), qPrintable(reached.join(",")));
        auto& calls = win.runner.calls;
        const std::pair<const char*, Qt::Key> presses[] = {{"Command4", Qt::Key_Return},
                                                           {"Command4", Qt::Key_Space},
                                                           {"Label8", Qt::Key_Enter},
                                                           {"Label8", Qt::Key_Space}};
        // Command4 starts the browser, Label8 the opener.
        const auto started = [&] { return calls.size() + win.starter.calls.size(); };
        for (const auto& [name, key] : presses) {
            const std::size_t before = started();
            QTest::keyClick(win.w(name), key);
            QVERIFY2(started() == before + 1, name);
        }
        QCOMPARE(qs(calls.back().line), QString("start https://example.org/code"));
        QVERIFY(win.form->isVisible());
        QTest::keyClick(win.w<QPushButton>("Command3"), Qt::Key_Escape);
        QVERIFY(win.form->isUnloaded());
        QVERIFY(!win.form->isVisible());
    }

    void escapeCancelsADownload()
    {
        TempDir dir;
        TestServer server;
        const std::uint64_t size = 3 * 1024 * 1024;
        server.reply("/e.bin", {.generatedSize = size, .bodyDelayPerKiB = std::chrono::milliseconds(2)});
        writeHandOff(dir, server.url("/e.bin"), "e.bin");
        Window win(dir);
        whenReady(
            win.form.get(), [&] { return win.form->Progress().value() > 100000; },
            [&] { QTest::keyClick(win.form.get(), Qt::Key_Escape); });
        win.form->Load();
        QVERIFY(win.form->isUnloaded());
        QVERIFY(fs::file_size(dir.path() / "My Downloaded Files" / "e.bin.part") < size);
        QVERIFY(!fs::exists(dir.path() / kSettingsName));
    }

    // A long file name, folder or user name is drawn cut with "…" and shown
    // whole in the tooltip; the label's text stays whole.
    void longTextsAreElidedNotCut()
    {
        TempDir dir;
        const fs::path folder = dir.path() / ("a folder with a long name " + std::string(100, 'f'));
        fs::create_directories(folder);
        const std::string longName = "a file name much too long for the window " + std::string(80, 'x') + ".zip";
        // Written here and not with writeHandOff, which always gives the same short user name;
        // this test needs one of 120 letters.
        dl::test::writeFile((folder / kHandOffName).string(), "l\r\nURL:http://127.0.0.1:1/x\r\nFLE:" + longName +
                                                                  "\r\nUSR:" + std::string(120, 'u') + "\r\n");
        Window win(folder);
        win.form->Load();
        for (const char* name : {"CurFile", "SaveTo", "CurUSER"}) {
            auto* l = win.form->findChild<ElidingLabel*>(name);
            QVERIFY2(l, name);
            QVERIFY2(l->isElided(), name);
            QVERIFY(l->shownText().contains(QChar(0x2026)));
            // Measured in the label's own font, so the shortened text must fit the label together
            // with its ellipsis.
            QVERIFY(l->fontMetrics().horizontalAdvance(l->shownText()) <= l->contentsRect().width());
            QCOMPARE(l->toolTip(), l->text());
        }
        QCOMPARE(win.text("CurFile"), QString::fromStdString(longName));
        QCOMPARE(win.text("CurUSER"), "Current User: " + QString(120, 'u'));
        // A short text is drawn whole, with no tooltip.
        auto* user = win.form->findChild<ElidingLabel*>("CurUSER");
        user->setText("Current User: me");
        // Called after setText so that the shortened text and the tooltip are worked out for the
        // new text before they are checked.
        user->textChanged();
        QVERIFY(!user->isElided());
        QVERIFY(user->toolTip().isEmpty());
    }

    // The cause shows under the status text without hovering; the status
    // text itself is the control's, unchanged.
    void failureShowsItsCauseOnTheStatusLine()
    {
        TempDir dir;
        TestServer server;
        server.reply("/gone.bin", {.status = "HTTP/1.1 404 Not Found", .body = "no"});
        writeHandOff(dir, server.url("/gone.bin"), "gone.bin");
        Window win(dir);
        win.form->Load();
        QLabel* status = win.w("Label6");
        auto* cause = win.form->findChild<QLabel*>("ErrorCause");
        QVERIFY(cause);
        // Asks whether the label would show with the form, so a label that was made but left
        // hidden does not pass.
        QVERIFY(cause->isVisibleTo(win.form.get()));
        QVERIFY(!cause->text().isEmpty());
        QCOMPARE(cause->text(), status->toolTip()); // whole
        QCOMPARE(cause->toolTip(), status->toolTip());
        QVERIFY(status->text() == "File Not Found!" || status->text().startsWith("Download Aborted"));
        // Inside the status frame, below the status text's line.
        QVERIFY(status->contentsRect().contains(cause->geometry()));
        // The status text takes up one line of its font from the top of the frame, and a cause
        // that started higher would be drawn over it. Geometry counts from the parent, so both
        // checks need the cause to be a child of the status label.
        QVERIFY(cause->y() >= status->contentsRect().top() + status->fontMetrics().height());
    }

    // Offscreen nobody can close the window: it ends with its download, 0
    // when it completed and 1 otherwise, saying why.
    void offscreenWindowEndsWithItsDownload_data()
    {
        QTest::addColumn<bool>("found");
        QTest::newRow("completed") << true;
        QTest::newRow("failed") << false;
    }
    void offscreenWindowEndsWithItsDownload()
    {
        QFETCH(bool, found);
        // The ending tested here belongs to this platform, so a run on another one should fail on
        // this line and not on a puzzling exit status.
        QCOMPARE(QGuiApplication::platformName(), QString("offscreen"));
        TempDir dir;
        TestServer server;
        if (found)
            server.reply("/f.bin", {.body = "body"});
        else
            server.reply("/f.bin", {.status = "HTTP/1.1 404 Not Found", .body = "no"});
        writeHandOff(dir, server.url("/f.bin"), "f.bin");
        dl::test::writeFile(dir.file(kSettingsName), kStay); // would stay open where it is seen
        RecordingServices services;
        RecordingRunner runner;
        Form2Options o;
        o.folder = dir.path();
        o.runner = &runner;
        o.services = &services;
        // A window left open would wait in the event loop: this ends it, as a failure.
        bool timedOut = false;
        QTimer::singleShot(30000, qApp, [&] {
            timedOut = true;
            for (QWidget* w : QApplication::topLevelWidgets())
                w->close();
            QApplication::exit(7);
        });
        const int status = runFetchpane(std::move(o));
        QVERIFY(!timedOut);
        QCOMPARE(status, found ? 0 : 1);
        // Checks both rows at once: the file has the body after a success, and must not have it
        // after a 404.
        QCOMPARE(dl::test::readFile(dir.file("My Downloaded Files/f.bin")) == "body", found);
    }

    // The speed (the control's text) and the byte counts (the window's) write
    // one decimal separator: that of the locale the C library put in place.
    // Run once more with LANG naming a locale that is not installed, where
    // Qt's own idea of the locale, read from that name, writes a comma.
    void oneDecimalSeparatorForEveryText()
    {
        TempDir dir;
        TestServer server;
        // Throttled, so the speed stays in the range shown with decimals.
        server.reply("/f.bin",
                     {.body = dl::test::generatedBytes(3, 0, 5555), .bodyDelayPerKiB = std::chrono::milliseconds(60)});
        writeHandOff(dir, server.url("/f.bin"), "f.bin");
        Window win(dir);
        win.form->Load();
        QVERIFY2(win.form->completed(), qPrintable(win.form->failureText()));
        // The download can end between two ticks, so one is made here to bring the labels to the
        // final count.
        win.form->Tick();
        // The C library gives the separator in the locale's own encoding, hence the conversion.
        const QString sep = QString::fromLocal8Bit(localeconv()->decimal_point);
        qInfo("LANG=%s: the C library writes \"%s\", Qt's locale \"%s\"", qgetenv("LANG").constData(), qPrintable(sep),
              qPrintable(QLocale().decimalPoint()));
        // 5555 bytes are 5.555 kb, which rounds to 5.56.
        QCOMPARE(win.text("BytesRead"), "5" + sep + "56 kb");
        // At 60 ms per KiB the 5555 bytes take about 0.3 seconds, which puts the speed near 17
        // k/sec. The pattern allows for no decimals, one or two. The separator is escaped in it,
        // since a bare dot would match any character.
        const QString speed = win.text("CurSpeed");
        QVERIFY2(QRegularExpression("^\\d+(" + QRegularExpression::escape(sep) + "\\d{1,2})? k/sec$")
                     .match(speed)
                     .hasMatch(),
                 qPrintable(speed));
    }

    // The reason it gives on standard error quotes the server: its control
    // characters reach the terminal escaped, not as a new title or a wiped line.
    void offscreenFailureEscapesTheServersText()
    {
        TempDir dir;
        TestServer server;
        // The text is split after \x9b because a hex escape takes in every hex digit that follows
        // it; joined to the 31, it would be one number too large for a char.
        server.reply("/f.bin", {.status = "HTTP/1.1 500 Oops\x1b]0;owned\x07\x1b[2K\x9b"
                                          "31m",
                                .body = "x"});
        writeHandOff(dir, server.url("/f.bin"), "f.bin");
        // The program looks for the hand-off file in its own folder, so it is copied next to the
        // file and run from there.
        fs::copy_file(FETCHPANE, dir.path() / "Fetchpane");
        const std::map<std::string, std::string> env = {{"QT_QPA_PLATFORM", "offscreen"},
                                                        {"DL_REGISTRY_FILE", registry_}};
        // A process of its own, because the test is about what really arrives on standard error;
        // that stream goes to a file which is read once the process has ended.
        const pid_t pid =
            dl::test::spawnProcess({(dir.path() / "Fetchpane").string()}, env, "/dev/null", dir.file("err"));
        const auto status = dl::test::waitProcess(pid, std::chrono::seconds(60));
        // A program that hangs is killed and then waited for, so that it does not outlive the
        // test. The comma keeps both calls under the one condition.
        if (!status)
            ::kill(pid, SIGKILL), dl::test::waitProcess(pid, std::chrono::seconds(5));
        QVERIFY2(status, "the window did not end");
        QCOMPARE(*status, 1);
        const std::string err = dl::test::readFile(dir.file("err"));
        QVERIFY2(err.find("HTTP 500 Oops\\x1B]0;owned\\x07\\x1B[2K\\u009B31m") != std::string::npos, err.c_str());
        // c2 9b is how UTF-8 writes U+009B, the form in which it would have reached the terminal
        // unescaped.
        QVERIFY2(err.find('\x1b') == std::string::npos && err.find('\x07') == std::string::npos &&
                     err.find("\xc2\x9b") == std::string::npos,
                 err.c_str());
    }

    // Under a dark theme the window keeps the light surface its fixed colours
    // were chosen for: every text at least as legible as on the default theme.
    void fixedColoursKeepTheirContrastUnderADarkTheme()
    {
        TempDir dir;
        struct Seen {
            QString name;
            double ratio;
        };
        // The theme is set for the whole application before the window is built, so that the
        // window meets it at construction. The old palette is put back before returning, for the
        // second measurement and for later tests.
        auto measure = [&](const QPalette& theme) {
            const QPalette before = QApplication::palette();
            QApplication::setPalette(theme);
            Window win(dir);
            std::vector<Seen> seen;
            for (QWidget* w : win.form->findChildren<QWidget*>()) {
                // A failure is reported by the widget's name, so children without one are left
                // out.
                if (w->objectName().isEmpty())
                    continue;
                const QColor text = w->palette().color(w->foregroundRole());
                seen.push_back({w->objectName(), contrast(text, surfaceOf(w))});
            }
            QApplication::setPalette(before);
            return seen;
        };
        const auto light = measure(QPalette(QColor(240, 240, 240)));
        const auto dark = measure(darkPalette());
        // The two runs are compared by position, so they must list the same widgets; checked
        // first, as the loop reads light with an index taken from dark.
        QCOMPARE(dark.size(), light.size());
        // The 0.01 allows for rounding. The floor of 4.0 stands on its own, so a text that is hard
        // to read under both themes fails as well.
        for (std::size_t i = 0; i < dark.size(); ++i)
            QVERIFY2(dark[i].ratio >= light[i].ratio - 0.01 && dark[i].ratio >= 4.0,
                     qPrintable(dark[i].name + ": " + QString::number(dark[i].ratio)));
    }

    // Two windows started at once on one hand-off file: exactly one of them
    // reads it (one request), and nothing is left behind.
    void twoWindowsOneHandOff()
    {
        TempDir dir;
        TestServer server;
        server.reply("/one.bin", {.body = "the one download"});
        fs::copy_file(FETCHPANE, dir.path() / "Fetchpane");
        const std::map<std::string, std::string> env = {{"QT_QPA_PLATFORM", "offscreen"},
                                                        {"DL_REGISTRY_FILE", registry_}};
        // Repeated, because in a single round the two processes might happen to run one after the
        // other and never meet at the file.
        for (int round = 0; round < 4; ++round) {
            // Removed first, so that the download checked below must come from this round.
            fs::remove_all(dir.path() / "My Downloaded Files");
            writeHandOff(dir, server.url("/one.bin"), "one.bin");
            // The server counts over its whole life, so the requests of one round are the
            // difference.
            const std::size_t requestsBefore = server.requestCount();
            // Both are started before either is waited for, so that they run side by side.
            const pid_t a =
                dl::test::spawnProcess({(dir.path() / "Fetchpane").string()}, env, "/dev/null", "/dev/null");
            const pid_t b =
                dl::test::spawnProcess({(dir.path() / "Fetchpane").string()}, env, "/dev/null", "/dev/null");
            const auto sa = dl::test::waitProcess(a, std::chrono::seconds(60));
            const auto sb = dl::test::waitProcess(b, std::chrono::seconds(60));
            if (!sa)
                ::kill(a, SIGKILL), dl::test::waitProcess(a, std::chrono::seconds(5));
            if (!sb)
                ::kill(b, SIGKILL), dl::test::waitProcess(b, std::chrono::seconds(5));
            QVERIFY2(sa && sb, "a window did not end");
            // The process that found no hand-off file had nothing to do, and that counts as
            // success too.
            QCOMPARE(*sa, 0);
            QCOMPARE(*sb, 0);
            QCOMPARE(server.requestCount() - requestsBefore, std::size_t(1));
            QCOMPARE(dl::test::readFile(dir.file("My Downloaded Files/one.bin")), std::string("the one download"));
            // Looks for DINFO anywhere in the name, so a copy left behind with something added to
            // its name is caught as well.
            for (const auto& e : fs::directory_iterator(dir.path()))
                QVERIFY2(e.path().filename().string().find("DINFO") == std::string::npos, e.path().c_str());
        }
    }
};

QTEST_MAIN(TestForm2)
#include "tst_form2.moc"
