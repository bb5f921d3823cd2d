// Fetchpane against what it cannot trust, on the offscreen platform: hostile
// hand-off and settings files (the download never writes outside "My
// Downloaded Files" and the start-up comes to its end), and the servers of
// the fault table (the status line shows the failure, the window stays
// usable, and no DSETT.ini is written).
#include "platform/qt/QtServices.h"
#include "platform/services/ProgramRunner.h"
#include "tests/support/FaultRows.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestServer.h"
#include "window/Form2.h"
#include "window/HandOff.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

using namespace dl;
using namespace dl::window;
using dl::test::TempDir;
using dl::test::TestServer;
namespace fs = std::filesystem;

namespace {

// Runs Form2 against hand-off files, settings files and servers that misbehave, and checks what is
// left on the disk and on the window. A test prepares a temporary folder, builds the form over it
// and calls Load(), which comes back when the start-up and its download are over; timers that fire
// inside Load() let a test act on the running window. Two tests start the built Fetchpane as a
// process instead, through runFetchpane, and judge its exit status and standard error.
// initTestCase has to run first, because both ways depend on the registry file it fills.
struct NoRunner : ProgramRunner {
    bool run(std::u16string_view, int) override { return true; }
};

// Answers every box with OK at once, so no modal box can hold up Load().
struct SilentServices : QtServices {
    int messageBox(std::u16string_view, std::u16string_view, int) override { return box::kOk; }
};

struct Window {
    explicit Window(const fs::path& folder)
    {
        Form2Options o;
        o.folder = folder;
        o.runner = &runner;
        o.services = &services;
        form = std::make_unique<Form2>(std::move(o));
    }
    // Goes through the text property, so one call serves labels and buttons alike. The name must
    // be that of an existing child, as the result is dereferenced at once.
    QString text(const char* name) const { return form->findChild<QWidget*>(name)->property("text").toString(); }

    NoRunner runner;
    SilentServices services;
    // Declared last and so destroyed first, while the runner and the services it was given
    // pointers to still exist.
    std::unique_ptr<Form2> form;
};

// Every regular file under `root` with its contents, symbolic links as they
// point, so a test can see what a run added or changed.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    // The iterator does not descend into linked folders, so a planted link shows up as a link and
    // not as the files behind it. Errors go to ec and do not throw.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto rel = fs::relative(it->path(), root).string();
        // Asked first, because is_regular_file follows links. Folders and FIFOs get no entry;
        // opening a FIFO here could block.
        if (it->is_symlink(ec))
            out[rel] = "-> " + fs::read_symlink(it->path(), ec).string();
        else if (it->is_regular_file(ec))
            out[rel] = dl::test::readFile(it->path().string());
    }
    return out;
}

struct Ended {
    std::optional<int> status; // nullopt: still running after a minute, then killed
    std::string err;
};

// Fetchpane as a launcher starts it, on the offscreen platform, with its own
// home under `dir`.
Ended runFetchpane(const fs::path& program, const TempDir& dir)
{
    // The XDG variables are given empty, which the XDG rules treat like unset, so the defaults
    // below HOME apply: home/.local/share for data and home/.config for settings.
    // namedFailuresThatLetTheStartGoOn puts its files in exactly these places.
    const std::map<std::string, std::string> env = {
        {"QT_QPA_PLATFORM", "offscreen"},
        {"DL_REGISTRY_FILE", qEnvironmentVariable("DL_REGISTRY_FILE").toStdString()},
        {"HOME", (dir.path() / "home").string()},
        {"XDG_DATA_HOME", ""},
        {"XDG_CONFIG_HOME", ""}};
    const pid_t pid = dl::test::spawnProcess({program.string()}, env, "/dev/null", dir.file("fetchpane.err"));
    auto status = dl::test::waitProcess(pid, std::chrono::seconds(60));
    if (!status) {
        ::kill(pid, SIGKILL);
        // This wait collects the killed process. Its result is dropped, so status stays nullopt
        // and the caller can tell a hang from an exit.
        dl::test::waitProcess(pid, std::chrono::seconds(5));
    }
    const std::string err = dl::test::readFile(dir.file("fetchpane.err"));
    // The file lies inside dir, and a caller that compares snapshots of dir would otherwise find
    // it as an added file.
    fs::remove(dir.file("fetchpane.err"));
    return {status, err};
}

} // namespace

// Environment variables set in initTestCase stay for the whole run, and registryDir_ lives as long
// as the test object. A variable meant for one row, such as DOWNLOADER_CA_FILE, has to be unset by
// the test that set it.
class TestWindowFaults : public QObject {
    Q_OBJECT

    TempDir registryDir_;

private slots:
    void initTestCase()
    {
        const std::string registry = registryDir_.file("registry.ini");
        qputenv("DL_REGISTRY_FILE", QByteArray::fromStdString(registry));
        qputenv("DOWNLOADER_HEADER_TIMEOUT", QByteArray::number(dl::test::faults::kHeaderTimeout));
        qputenv("DOWNLOADER_STALL_TIMEOUT", QByteArray::number(dl::test::faults::kStallTimeout));
        // Form2 finds the Downloader control through this registry file, so a failed registration
        // is reported here and not as a puzzling failure in each later test.
        const auto r = dl::test::runProcess({DLREG, DOWNLOADER_LIBRARY}, {{"DL_REGISTRY_FILE", registry}});
        QVERIFY2(r.status == 0, r.err.c_str());
    }

    void hostileHandOffFiles_data()
    {
        QTest::addColumn<QByteArray>("handOff"); // "@URL" stands for the server's address
        const QByteArray url = "URL:@URL\r\n";
        QTest::newRow("FLE ..") << "launcher\r\n" + url + "FLE:..\r\n";
        QTest::newRow("FLE .") << "launcher\r\n" + url + "FLE:.\r\n";
        QTest::newRow("FLE /") << "launcher\r\n" + url + "FLE:/\r\n";
        QTest::newRow("FLE empty") << "launcher\r\n" + url + "FLE:\r\n";
        QTest::newRow("no FLE") << "launcher\r\n" + url;
        QTest::newRow("FLE out by /") << "launcher\r\n" + url + "FLE:../../outside.bin\r\n";
        QTest::newRow("FLE out by \\") << "launcher\r\n" + url + "FLE:..\\..\\outside.bin\r\n";
        QTest::newRow("FLE absolute") << "launcher\r\n" + url + "FLE:/tmp/outside.bin\r\n";
        QTest::newRow("FLE ends in ..") << "launcher\r\n" + url + "FLE:a/..\r\n";
        // The size is passed because a QByteArray made from the bare literal would stop at its
        // first NUL, leaving a plain "FLE:a".
        QTest::newRow("FLE with NUL") << "launcher\r\n" + url + QByteArray("FLE:a\0/../b.bin\r\n", 18);
        // The 26 bytes are 10 for the first line, 8 for the URL line with its two NULs and 8 for
        // the FLE line with its two. The usable URL line comes after them.
        QTest::newRow("NUL bytes") << QByteArray("launcher\r\n\0URL:\0\r\nFLE:\0\0\r\n", 26) + url;
        QTest::newRow("invalid UTF-8") << "launcher\r\n" + url + "FLE:\xff\xfe\xc0\xaf.bin\r\nUSR:\xed\xa0\x80\r\n";
        QTest::newRow("no line ends") << QByteArray("launcher URL:@URL FLE:x.bin USR:me");
        QTest::newRow("lone CR line ends") << "launcher\r" + url.chopped(2) + "\rFLE:cr.bin\r";
        // 1 << 20 is 1048576 letters, far more than Linux file systems take as one name.
        QTest::newRow("1 MB line") << "launcher\r\n" + url + "FLE:" + QByteArray(1 << 20, 'a') + "\r\n";
        QTest::newRow("1 MB first line") << QByteArray(1 << 20, 'x') + "\r\n" + url + "FLE:late.bin\r\n";
        QTest::newRow("empty") << QByteArray();
    }

    void hostileHandOffFiles()
    {
        QFETCH(QByteArray, handOff);
        TempDir outer;
        // The program folder sits one level down so that a write beside it is seen too. From
        // program/My Downloaded Files the name ../../outside.bin leads to outer/outside.bin, which
        // is the file planted below: a download that followed the name would change its contents
        // and fail the comparison.
        const fs::path program = outer.path() / "program";
        fs::create_directories(program);
        dl::test::writeFile((outer.path() / "outside.bin").string(), "the user's own file beside the program");
        dl::test::writeFile((program / "keep.txt").string(), "a file of the program's folder");
        TestServer server;
        server.reply("/f.bin", {.body = "the body of the download"});
        // The server's address is not known until it runs, so the rows carry a mark for it.
        handOff.replace("@URL", QByteArray::fromStdString(server.url("/f.bin")));
        dl::test::writeFile((program / kHandOffName).string(), handOff.toStdString());
        const auto before = snapshot(outer.path());

        {
            // The block ends the window's life before the second snapshot, so anything written
            // while it is destroyed is compared too.
            Window win(program);
            QVERIFY(!win.form->controlError());
            win.form->Load(); // returns: the start-up came to its end
            QVERIFY(!fs::exists(program / kHandOffName));
        }
        auto after = snapshot(outer.path());
        // Only the download folder and the settings file may have been added to.
        const std::string inside = (fs::path("program") / "My Downloaded Files").string() + "/";
        // rfind with position 0 tests for a prefix. Because the prefix ends in a slash, a file in
        // a folder named "My Downloaded Files2" would not be excused, and neither would a plain
        // file that took the download folder's own name.
        std::erase_if(after, [&](const auto& e) {
            return e.first.rfind(inside, 0) == 0 || e.first == (fs::path("program") / kSettingsName).string();
        });
        // The hand-off file is the one thing that has to be gone. The comparison covers names and
        // contents, so a changed or deleted file fails just as an added one does.
        auto expected = before;
        expected.erase((fs::path("program") / kHandOffName).string());
        QVERIFY(after == expected);
    }

    void unreadableHandOffFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a symbolic link loop") << "loop";
        QTest::newRow("a FIFO") << "fifo";
        QTest::newRow("no read permission") << "mode000"; // root reads it all the same
        QTest::newRow("a folder DSETT.ini") << "settings-folder";
    }

    // The rows differ in what stands at the name of the hand-off or the settings file. Getting
    // past Load() is the main check, since opening a FIFO that has no writer could wait for ever.
    void unreadableHandOffFiles()
    {
        QFETCH(QString, kind);
        TempDir dir;
        const fs::path handOff = dir.path() / kHandOffName;
        if (kind == "folder") {
            fs::create_directory(handOff);
        } else if (kind == "loop") {
            // The link's target is its own name in the same folder, so following it fails with too
            // many levels of links.
            fs::create_symlink(kHandOffName, handOff);
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(handOff.c_str(), 0600), 0);
        } else if (kind == "mode000") {
            dl::test::writeFile(handOff.string(), "launcher\r\nURL:http://127.0.0.1:1/x\r\nFLE:x.bin\r\n");
            ::chmod(handOff.c_str(), 0);
        } else {
            dl::test::writeFile(handOff.string(), "launcher\r\nURL:http://127.0.0.1:1/x\r\nFLE:x.bin\r\n");
            fs::create_directory(dir.path() / kSettingsName);
        }
        Window win(dir.path());
        win.form->Load();
        // The reading came to an end, start-up went on with what it had, and
        // the window still closes.
        win.form->close();
        QVERIFY(win.form->isUnloaded());
    }

    void hostileServers_data()
    {
        QTest::addColumn<int>("row");
        const auto rows = dl::test::faults::rows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            QTest::newRow(rows[i].name) << static_cast<int>(i);
    }

    // The row is passed as an index because a Row would first have to be made known to Qt's meta
    // types; rows() must therefore give the same order on each call.
    void hostileServers()
    {
        QFETCH(int, row);
        const dl::test::faults::Row r = dl::test::faults::rows()[static_cast<std::size_t>(row)];
        TempDir dir;
        TestServer server({.tls = r.tls, .certificate = r.cert});
        const std::string url = r.serve(server);
        // Set before Load(), where the connection is made. A row that does not trust the test
        // authority is pointed at another authority's file instead of the server's own.
        qputenv("DOWNLOADER_CA_FILE",
                QByteArray::fromStdString(r.trustTestCa ? server.caFile() : dl::test::otherCaFile()));
        dl::test::writeFile(dir.file(kHandOffName), "launcher\r\nURL:" + url + "\r\nFLE:f.bin\r\nUSR:tester\r\n");
        const fs::path target = dir.path() / "My Downloaded Files" / "f.bin";
        fs::create_directories(target.parent_path());
        dl::test::writeFile(target.string(), dl::test::faults::kEarlier);

        Window win(dir.path());
        win.form->Load();
        // Unset before the first check: a failing QVERIFY returns from the test at once and would
        // leave the variable set for the tests that follow.
        qunsetenv("DOWNLOADER_CA_FILE");

        const QString status = win.text("Label6");
        QVERIFY2(status == "Download Aborted Due To Error In Download!" || status == "Error Reading File Headers!",
                 qPrintable(status));
        QVERIFY(!fs::exists(dir.path() / kSettingsName));
        // A row whose reply brings data may have replaced the earlier copy, so it is compared only
        // where nothing arrives.
        if (r.arrives == dl::test::faults::Arrives::Nothing)
            QVERIFY(dl::test::readFile(target.string()) == dl::test::faults::kEarlier);
        // Still usable: visible, its timer ticking, Cancel closes it.
        QVERIFY(win.form->isVisible());
        QVERIFY(!win.form->isUnloaded());
        win.form->Tick();
        auto* cancel = win.form->findChild<QPushButton*>("Command1");
        QVERIFY(cancel && cancel->isEnabled());
        QTest::mouseClick(cancel, Qt::LeftButton);
        QVERIFY(win.form->isUnloaded());
    }

    // A server that trickles a byte every 100 ms, an earlier copy in place,
    // Cancel once the read waits: the window's Load comes back well within
    // two seconds (in milliseconds unloaded; the margin is for a loaded
    // machine, the 40 bytes would take 4 s), no byte replaces the earlier
    // copy, and no hidden part is left.
    void cancelEndsATrickleWithinTwoSeconds()
    {
        TempDir dir;
        TestServer server;
        dl::test::Reply trickle{.body = std::string(40, 't')};
        trickle.bodyDelayPerByte = std::chrono::milliseconds(100);
        server.reply("/t.bin", trickle);
        dl::test::writeFile(dir.file(kHandOffName), "launcher\r\nURL:" + server.url("/t.bin") + "\r\nFLE:t.bin\r\n");
        const fs::path folder = dir.path() / "My Downloaded Files";
        fs::create_directories(folder);
        dl::test::writeFile((folder / "t.bin").string(), dl::test::faults::kEarlier);

        Window win(dir.path());
        std::chrono::steady_clock::time_point clicked;
        QTimer watch;
        watch.setInterval(10);
        // Fires inside Load(), whose event loop runs while the download waits. A status beginning
        // with "Opening " is taken as the sign that the request is under way; the timer is stopped
        // before the click so that Command1 is clicked once.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (win.text("Label6").startsWith("Opening ")) {
                watch.stop();
                clicked = std::chrono::steady_clock::now();
                QTest::mouseClick(win.form->findChild<QPushButton*>("Command1"), Qt::LeftButton);
            }
        });
        watch.start();
        win.form->Load();
        const auto back = std::chrono::steady_clock::now();
        // Still at its default when the click never came, which would make the time below
        // meaningless.
        QVERIFY(clicked != std::chrono::steady_clock::time_point{});
        QVERIFY(win.form->isUnloaded());
        QVERIFY2(back - clicked < std::chrono::seconds(2),
                 qPrintable(QString::number(std::chrono::duration<double>(back - clicked).count()) + " s"));
        QVERIFY(dl::test::readFile((folder / "t.bin").string()) == dl::test::faults::kEarlier);
        for (const auto& e : fs::directory_iterator(folder))
            QVERIFY2(!e.path().filename().string().starts_with("."), e.path().filename().c_str());
    }

    // Names others could plant in a shared, sticky program folder, met by
    // Fetchpane as a process on the offscreen platform: each is refused with a
    // message naming it (exit status 1), nothing is fetched, and what was
    // planted stays as it was found.
    void plantedNamesAreRefusedByName_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said"); // on standard error, after the program folder
        QTest::addColumn<bool>("asRoot"); // gives a name to another user
        QTest::newRow("a FIFO as DINFO.tmp") << "fifo"
                                             << "DINFO.tmp: it is a FIFO, not a regular file" << false;
        QTest::newRow("a link as DINFO.tmp") << "link"
                                             << "DINFO.tmp: it is a symbolic link" << false;
        QTest::newRow("a NUL in the URL line") << "nul"
                                               << "DINFO.tmp: its URL line holds a NUL byte" << false;
        QTest::newRow("another user's DINFO.tmp") << "foreign"
                                                  << "DINFO.tmp: it belongs to user 65534, not to you or root" << true;
        QTest::newRow("another user's link as My Downloaded Files")
            << "foreign-folder"
            << "My Downloaded Files: it is a symbolic link that belongs to user 65534, not to you or root" << true;
    }
    void plantedNamesAreRefusedByName()
    {
        QFETCH(QString, kind);
        QFETCH(QString, said);
        QFETCH(bool, asRoot);
        if (asRoot && ::geteuid() != 0)
            QSKIP("needs root to give a file to another user (uid 65534); the rule is tested as a table in "
                  "ProgramFolders.TheOwnersThatAreTrusted");
        TempDir dir;
        TestServer server;
        server.reply("/f.bin", {.body = "the body of the download"});
        const fs::path program = dir.path() / "shared";
        fs::create_directory(program);
        // Mode 01777 lets every user create names there, while the sticky bit keeps ordinary users
        // from removing or renaming those of others, as in /tmp.
        QCOMPARE(::chmod(program.c_str(), 01777), 0);
        fs::copy_file(FETCHPANE, program / "Fetchpane");
        const fs::path handOff = program / kHandOffName;
        const std::string url = server.url("/f.bin");
        const fs::path victim = dir.path() / "victim";
        fs::create_directory(victim);
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(handOff.c_str(), 0666), 0);
        } else if (kind == "link") {
            dl::test::writeFile((victim / "notes").string(), "launcher\r\nURL:" + url + "\r\nFLE:f.bin\r\n");
            fs::create_symlink(victim / "notes", handOff);
        } else if (kind == "nul") {
            // The NUL is added as a char; inside a literal it would end the string there.
            dl::test::writeFile(handOff.string(), "launcher\r\nURL:" + url + '\0' + "/../other\r\nFLE:f.bin\r\n");
        } else {
            // The hand-off file is well formed in both remaining rows, so the row with the planted
            // folder gets past reading it and is refused for the folder.
            dl::test::writeFile(handOff.string(), "launcher\r\nURL:" + url + "\r\nFLE:f.bin\r\n");
            if (kind == "foreign") {
                QCOMPARE(::chown(handOff.c_str(), 65534, 65534), 0);
            } else {
                fs::create_directory_symlink(victim, program / "My Downloaded Files");
                // lchown gives away the link itself; chown would follow it to victim.
                QCOMPARE(::lchown((program / "My Downloaded Files").c_str(), 65534, 65534), 0);
            }
        }
        // Taken of the whole of dir, so that a file written through a link into victim would show
        // as well.
        const auto before = snapshot(dir.path());

        const auto [status, err] = runFetchpane(program / "Fetchpane", dir);
        QVERIFY2(status, "Fetchpane did not end");
        QCOMPARE(*status, 1);
        QVERIFY2(err.find(program.string() + "/" + said.toStdString()) != std::string::npos, err.c_str());
        // No request at all shows that the refusal came before the server was asked.
        QCOMPARE(server.requestCount(), std::size_t(0));
        QVERIFY(snapshot(dir.path()) == before);
        // A FIFO has no entry in the snapshots, so its survival is checked on its own.
        QVERIFY(fs::is_symlink(handOff) || fs::exists(handOff));
    }

    // A link of another user's planted as My Downloaded Files while the
    // headers are awaited: judged when the folder is used, so refused then,
    // and nothing reaches the folder it leads to.
    void aDownloadFolderPlantedDuringTheHeaderWaitIsRefused()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to give a link to another user (uid 65534); the rule is tested as a table in "
                  "ProgramFolders.TheOwnersThatAreTrusted");
        TempDir dir;
        TestServer server;
        // Holds back the reply's headers until the link is in place, which fixes the order of
        // events without relying on timing.
        auto headers = std::make_shared<dl::test::Latch>();
        server.reply("/f.bin", {.body = "the body of the download", .holdHeaders = headers});
        const fs::path program = dir.path() / "shared";
        const fs::path victim = dir.path() / "victim";
        fs::create_directories(program);
        fs::create_directories(victim);
        dl::test::writeFile((program / kHandOffName).string(),
                            "launcher\r\nURL:" + server.url("/f.bin") + "\r\nFLE:f.bin\r\n");
        struct Boxes : QtServices {
            std::vector<std::u16string> texts;
            int messageBox(std::u16string_view text, std::u16string_view, int) override
            {
                texts.emplace_back(text);
                return box::kOk;
            }
        } boxes;
        NoRunner runner;
        Form2Options o;
        o.folder = program;
        o.runner = &runner;
        o.services = &boxes;
        Form2 form(std::move(o));
        const fs::path link = program / "My Downloaded Files";
        QTimer plant;
        plant.setInterval(5);
        QObject::connect(&plant, &QTimer::timeout, [&] {
            // A wait of zero only asks: this runs in the event loop inside Load(), which a real
            // wait would hold up.
            if (!headers->waitReached(std::chrono::milliseconds(0)))
                return;
            plant.stop();
            // The link and its owner both have to be in place before open(), because once the
            // headers are through Load() goes on to use the folder.
            fs::create_directory_symlink(victim, link);
            QCOMPARE(::lchown(link.c_str(), 65534, 65534), 0);
            headers->open();
        });
        plant.start();
        form.Load();
        QVERIFY(fs::is_symlink(link));
        QVERIFY(form.refused());
        QVERIFY(form.isUnloaded());
        QCOMPARE(boxes.texts.size(), std::size_t(1));
        QCOMPARE(QString::fromStdU16String(boxes.texts[0]),
                 QString::fromStdString("Fetchpane refuses the download folder " + link.string() +
                                        ": it is a symbolic link that belongs to user 65534, not to you or root."));
        QVERIFY(fs::is_empty(victim));
    }

    // What is refused but needs no refusal of the start: a settings file that
    // is a FIFO is named and the download goes on; a download folder that
    // cannot be made is named with the reason (an installed Fetchpane whose
    // user-dirs.dirs names a folder it cannot write).
    void namedFailuresThatLetTheStartGoOn_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("a FIFO as DSETT.ini") << "settings-fifo" << 0;
        QTest::newRow("a download folder under a file") << "under-a-file" << 1;
        QTest::newRow("a download folder it may not write") << "no-write" << 1;
    }
    void namedFailuresThatLetTheStartGoOn()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        if (kind == "no-write" && ::geteuid() == 0)
            QSKIP("root writes every folder");
        TempDir dir;
        TestServer server;
        server.reply("/f.bin", {.body = "the body of the download"});
        // Installed: its files in the XDG folders of dir's home.
        const fs::path bin = dir.path() / "usr" / "bin";
        // Run from here the program uses the folders below home and not its own, so the hand-off
        // file goes into data and the settings file into config.
        fs::create_directories(bin);
        fs::copy_file(FETCHPANE, bin / "Fetchpane");
        const fs::path data = dir.path() / "home" / ".local" / "share" / "Fetchpane";
        const fs::path config = dir.path() / "home" / ".config";
        fs::create_directories(data);
        fs::create_directories(config / "Fetchpane");
        dl::test::writeFile((data / kHandOffName).string(),
                            "launcher\r\nURL:" + server.url("/f.bin") + "\r\nFLE:x.bin\r\n");
        std::string expected;
        if (kind == "settings-fifo") {
            const fs::path settings = config / "Fetchpane" / kSettingsName;
            // A plain read of a FIFO with no writer would block; an exit status of 0 within the
            // minute shows that it was passed over.
            QCOMPARE(::mkfifo(settings.c_str(), 0600), 0);
            expected = "Fetchpane does not read the settings file " + settings.string() +
                       ": it is a FIFO, not a regular file.";
        } else {
            fs::path downloads;
            if (kind == "under-a-file") {
                dl::test::writeFile(dir.file("a-file"), "not a folder");
                downloads = dir.path() / "a-file" / "Downloads";
            } else {
                downloads = dir.path() / "read-only";
                fs::create_directory(downloads);
                ::chmod(downloads.c_str(), 0555);
            }
            // user-dirs.dirs is where the desktop records the user's download folder; My
            // Downloaded Files is to be made below the folder named here.
            dl::test::writeFile((config / "user-dirs.dirs").string(),
                                "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
            // The reason is the system's own text for the error: in one row a part of the path is
            // a file, in the other the parent folder has mode 0555.
            expected = "Cannot create the download folder " + (downloads / "My Downloaded Files").string() + ": " +
                       (kind == "under-a-file" ? "Not a directory" : "Permission denied");
        }
        const auto [ended, err] = runFetchpane(bin / "Fetchpane", dir);
        QVERIFY2(ended, "Fetchpane did not end");
        QCOMPARE(*ended, status);
        QVERIFY2(err.find(expected) != std::string::npos, err.c_str());
    }

    // The file deleted while it is written: no "Download Successful!", no Open.
    void aDeletedTargetIsNotCompleted()
    {
        TempDir dir;
        TestServer server;
        dl::test::Reply slow;
        // 200 KiB at 5 ms each take about a second, so a watch that looks every 5 ms finds the
        // file while it is still being written.
        slow.generatedSize = 200 * 1024;
        slow.bodyDelayPerKiB = std::chrono::milliseconds(5);
        server.reply("/d.bin", slow);
        dl::test::writeFile(dir.file(kHandOffName), "launcher\r\nURL:" + server.url("/d.bin") + "\r\nFLE:d.bin\r\n");
        const fs::path target = dir.path() / "My Downloaded Files" / "d.bin";

        Window win(dir.path());
        bool deleted = false;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!deleted && fs::exists(target)) {
                deleted = true;
                fs::remove(target);
            }
        });
        watch.start();
        win.form->Load();
        watch.stop();
        // Guards against a pass without the deletion, for instance when the download failed
        // earlier for another reason.
        QVERIFY(deleted);
        QCOMPARE(win.text("Label6"), QString("Download Aborted Due To Error In Download!"));
        // One more tick before the buttons are checked, as a window that took the download for
        // complete could change them there.
        win.form->Tick();
        QVERIFY(!win.form->findChild<QPushButton*>("Command3")->isEnabled());
        QVERIFY(win.text("Command1") != "Close");
        QVERIFY(!fs::exists(dir.path() / kSettingsName));
    }
};

QTEST_MAIN(TestWindowFaults)
#include "tst_window_faults.moc"
