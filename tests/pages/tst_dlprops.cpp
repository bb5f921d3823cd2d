// dlprops end to end: the control and its pages come from the registered
// library, the frame is driven as a developer would, and the bag it writes is
// read back from the file and used by dlcli.
#include "control/Identifiers.h"
#include "platform/runtime/PropertyBag.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/TestServer.h"
#include "tools/dlprops/DlProps.h"
#include "tools/dlprops/PropertyFrame.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

// After the test framework, whose failures it reports.
#include "support/WhenModal.h"
#include <QTimer>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>

using namespace dl;
using namespace dl::test;

namespace {

// Runs the property tool against a bag file and checks its exit status, its frame and what it
// leaves on disk. Most tests call it inside the test process: whenModal first registers what to do
// with the frame, then dlprops() blocks until that callback presses OK or Cancel. Cases that must
// not open a frame, or that could hang, run the built program as a child. Both ways depend on the
// registry file that initTestCase fills, so that has to succeed first.
QPushButton* frameButton(props::PropertyFrame* frame, QDialogButtonBox::StandardButton which)
{
    return frame->findChild<QDialogButtonBox*>()->button(which);
}

// Puts the program name in front, since runDlprops takes a full argument list, and returns its
// exit status. The tests expect 0 after OK, 1 after Cancel and 2 when no frame could be opened.
int dlprops(QStringList args)
{
    args.prepend(QStringLiteral("dlprops"));
    return props::runDlprops(args);
}

} // namespace

class DlpropsTest : public QObject {
    Q_OBJECT
    TempDir dir_;

private slots:
    // The variable is set in this process for the in-process runs and passed explicitly to each
    // child that needs the registry. Both must name the same file, or the control registered here
    // would not be found.
    void initTestCase()
    {
        qputenv("DL_REGISTRY_FILE", QByteArray::fromStdString(dir_.file("registry.ini")));
        const RunResult r = runProcess({DLREG, DOWNLOADER_LIBRARY}, {{"DL_REGISTRY_FILE", dir_.file("registry.ini")}});
        QVERIFY2(r.status == 0, r.err.c_str());
    }

    void aNewBagHoldsJustTheChangedSettings()
    {
        const std::string bag = dir_.file("new.bag");
        bool shown = false;
        // The callback has to be registered before dlprops() is called, because that call doesn't
        // return while the frame is open.
        whenModal<props::PropertyFrame>([&](props::PropertyFrame* frame) {
            shown = true;
            QCOMPARE(frame->tabs()->tabText(0), QStringLiteral("DownLoad_Properties"));
            QCOMPARE(frame->tabs()->tabText(1), QStringLiteral("About"));
            QLineEdit* chunk = frame->findChild<QComboBox*>("ChunkCombo")->lineEdit();
            // Selecting the old text makes the typed digits replace it; otherwise 300 would be
            // added to what the combo already shows.
            chunk->selectAll();
            QTest::keyClicks(chunk, "300");
            auto* keep = frame->findChild<QCheckBox*>("Chkpreserve");
            // The point lies 4 pixels from the left edge at half height, on the box's indicator
            // rather than its caption.
            QTest::mouseClick(keep, Qt::LeftButton, {}, QPoint(4, keep->height() / 2));
            QVERIFY(frameButton(frame, QDialogButtonBox::Apply)->isEnabled());
            QTest::mouseClick(frameButton(frame, QDialogButtonBox::Ok), Qt::LeftButton);
        });
        QCOMPARE(dlprops({QString::fromStdString(bag)}), 0);
        // The checks inside the callback count for nothing if no frame appeared, so its having run
        // is checked separately.
        QVERIFY(shown);
        const com::MemoryPropertyBag saved = com::loadPropertyBagFile(bag);
        // Only the two edited settings are in the bag; those left at their defaults are not
        // written.
        QCOMPARE(saved.entries().size(), std::size_t(2));
        QCOMPARE(saved.entries()[0].first, std::u16string(u"CHUNK"));
        QVERIFY(saved.entries()[0].second == com::Variant(300));
        QCOMPARE(saved.entries()[1].first, std::u16string(u"KeepType"));
        QVERIFY(saved.entries()[1].second == com::Variant(com::kTrue));
        // No temporary file may remain beside the bag after a successful save.
        QVERIFY(!std::filesystem::exists(bag + ".tmp"));

        // Opened again, the frame shows what was saved.
        whenModal<props::PropertyFrame>([&](props::PropertyFrame* frame) {
            QCOMPARE(frame->findChild<QComboBox*>("ChunkCombo")->currentText(), QStringLiteral("300"));
            QVERIFY(frame->findChild<QCheckBox*>("Chkpreserve")->isChecked());
            QTest::mouseClick(frameButton(frame, QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        // Cancel reports 1 even though the bag exists and loaded well, so a caller can tell it
        // from a save.
        QCOMPARE(dlprops({QString::fromStdString(bag)}), 1);

        // The settings reach a running download: dlcli reads 300 bytes a
        // chunk (its progress lines fall on whole chunks) and gives the file
        // the address's extension.
        TestServer server;
        // With 1000 bytes read 300 at a time, the running totals are 300, 600 and 900, which gives
        // the 30%, 60% and 90% lines looked for below. Another chunk size would put the lines
        // elsewhere.
        const std::string body = generatedBytes(7, 0, 1000);
        server.reply("/f.bin", {.body = body});
        const RunResult r = runProcess({DLCLI, "--bag", bag, server.url("/f.bin"), dir_.file("got.dat")},
                                       {{"DL_REGISTRY_FILE", dir_.file("registry.ini")}});
        QVERIFY2(r.status == 0, r.err.c_str());
        for (const char* line : {"30% 300 B of 1000 B", "60% 600 B of 1000 B", "90% 900 B of 1000 B"})
            QVERIFY2(r.err.find(line) != std::string::npos, r.err.c_str());
        // KeepType was saved as true, so the requested got.dat becomes got.bin, after f.bin in the
        // address, and nothing is left under the requested name.
        QVERIFY(readFile(dir_.file("got.bin")) == body);
        QVERIFY(!std::filesystem::exists(dir_.file("got.dat")));
    }

    void cancelWritesNothing()
    {
        const std::string bag = dir_.file("cancelled.bag");
        whenModal<props::PropertyFrame>([&](props::PropertyFrame* frame) {
            // One character is typed so that there is a pending change for Cancel to drop.
            QTest::keyClicks(frame->findChild<QLineEdit*>("txtUrl"), "x");
            QTest::mouseClick(frameButton(frame, QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        QCOMPARE(dlprops({QString::fromStdString(bag)}), 1);
        QVERIFY(!std::filesystem::exists(bag));
    }

    void opensOnThePageAPropertyLeadsTo_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<int>("tab");
        QTest::newRow("CHUNK") << "CHUNK" << 0;
        QTest::newRow("any case") << "saveLocation" << 0;
        // A known property that no page shows still opens the frame, on the first tab. An unknown
        // name is refused instead, as filesThatCannotBeOpenedShowNoFrame checks.
        QTest::newRow("no page") << "ROLLBACK" << 0;
    }
    void opensOnThePageAPropertyLeadsTo()
    {
        QFETCH(QString, property);
        QFETCH(int, tab);
        // Starts at -1, which is no tab's index, so a frame that never opened can't pass for tab
        // 0.
        int seen = -1;
        whenModal<props::PropertyFrame>([&](props::PropertyFrame* frame) {
            seen = frame->tabs()->currentIndex();
            QTest::mouseClick(frameButton(frame, QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        QCOMPARE(dlprops({"--property", property, QString::fromStdString(dir_.file("p.bag"))}), 1);
        QCOMPARE(seen, tab);
    }

    void filesThatCannotBeOpenedShowNoFrame()
    {
        const std::string broken = dir_.file("broken.bag");
        // The entry has a type but no value, so it can't be parsed. The file must come through the
        // refusal byte for byte.
        writeFile(broken, "\"CHUNK\" Long\n");
        QCOMPARE(dlprops({QString::fromStdString(broken)}), 2);
        QCOMPARE(readFile(broken), std::string("\"CHUNK\" Long\n"));
        QCOMPARE(dlprops({"--property", "Nothing", QString::fromStdString(dir_.file("x.bag"))}), 2);
        // The two arguments spell the same file differently, once with /./ in the path, so
        // comparing the texts alone would not find the duplicate.
        QCOMPARE(dlprops({QString::fromStdString(dir_.file("twice.bag")),
                          QString::fromStdString(dir_.path().string() + "/./twice.bag")}),
                 2);
        QCOMPARE(dlprops({}), 2);
    }

    // Bags the frame could not save, or could read only without end, are
    // refused before a frame opens; a missing folder too.
    void bagsAreCheckedBeforeTheFrameOpens_data()
    {
        QTest::addColumn<QString>("kind");
        // Where this is empty the search for it succeeds on any output, so those rows check only
        // the status and the bag's name.
        QTest::addColumn<QString>("said"); // on standard error, besides the bag's name
        QTest::newRow("a folder") << "folder"
                                  << "";
        QTest::newRow("a FIFO") << "fifo"
                                << "";
        QTest::newRow("3 GB") << "huge"
                              << "";
        QTest::newRow("no such folder") << "nofolder"
                                        << "";
        // A chunk size the page would refuse, as the page says it.
        const QString notWhole = "the CHUNK value \"%1\" is not a whole number from -2147483648 to 2147483647";
        QTest::newRow("a CHUNK of Text 65.536") << "chunk:65.536" << notWhole.arg("65.536");
        QTest::newRow("a CHUNK of Text 65,536") << "chunk:65,536" << notWhole.arg("65,536");
        QTest::newRow("a CHUNK of Text beyond a Long") << "chunk:4294967296" << notWhole.arg("4294967296");
    }
    void bagsAreCheckedBeforeTheFrameOpens()
    {
        QFETCH(QString, kind);
        QFETCH(QString, said);
        TempDir dir;
        std::string bag = dir.file("x.bag");
        // The text after the six characters of "chunk:" becomes the bag's value: chunk:65.536
        // writes "CHUNK" Text "65.536".
        if (kind.startsWith("chunk:"))
            writeFile(bag, "\"CHUNK\" Text \"" + kind.mid(6).toStdString() + "\"\n");
        else if (kind == "folder")
            std::filesystem::create_directory(bag);
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(bag.c_str(), 0600), 0);
        else if (kind == "huge") {
            writeFile(bag, "\"CHUNK\" Long 1\n");
            // The bag starts with a valid entry and is then extended to 3221225472 bytes, so its
            // size is the only thing wrong at the start. The ull suffix keeps the shift from
            // overflowing an int.
            std::filesystem::resize_file(bag, 3ull << 30); // sparse
        } else
            bag = dir.file("missing/x.bag");
        // In a child process, so that a frame shown or a reading that blocks
        // ends at the deadline, as a failure.
        const RunResult r = runProcess(
            {DLPROPS, bag}, {{"DL_REGISTRY_FILE", dir_.file("registry.ini")}, {"QT_QPA_PLATFORM", "offscreen"}},
            std::chrono::seconds(30));
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.find(bag) != std::string::npos, r.err.c_str());
        QVERIFY2(r.err.find(said.toStdString()) != std::string::npos, r.err.c_str());
    }

    // A symbolic link to a bag: saved into its target, the link kept.
    void aLinkedBagIsSavedIntoItsTarget()
    {
        TempDir dir;
        const std::string target = dir.file("target.bag");
        writeFile(target, "\"CHUNK\" Long 512\n");
        const std::string link = dir.file("link.bag");
        std::filesystem::create_symlink(target, link);
        whenModal<props::PropertyFrame>([&](props::PropertyFrame* frame) {
            QCOMPARE(frame->findChild<QComboBox*>("ChunkCombo")->currentText(), QStringLiteral("512"));
            // Index 3 is the entry 2048, the value expected in the target below.
            frame->findChild<QComboBox*>("ChunkCombo")->setCurrentIndex(3);
            QTest::mouseClick(frameButton(frame, QDialogButtonBox::Ok), Qt::LeftButton);
        });
        QCOMPARE(dlprops({QString::fromStdString(link)}), 0);
        // Replacing the path by renaming a new file over it would turn the link into a plain file
        // and leave the target at 512.
        QVERIFY(std::filesystem::is_symlink(link));
        QVERIFY(com::loadPropertyBagFile(target).entries().at(0).second == com::Variant(2048));
    }

    // Help and usage errors need no display; an unknown option is named.
    void helpAndUsageNeedNoDisplay()
    {
        // The xcb platform can't start without a display, so a child that created its application
        // object before looking at the arguments would abort instead of returning 0 or 2.
        const std::map<std::string, std::string> noDisplay = {
            {"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
        RunResult r = runProcess({DLPROPS, "--help"}, noDisplay);
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.find("usage: dlprops") != std::string::npos, r.out.c_str());
        r = runProcess({DLPROPS, "--bogus", "a.bag"}, noDisplay);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.find("--bogus") != std::string::npos, r.err.c_str());
        // No argument at all is a usage error: the usage text goes to standard error with status
        // 2, whereas --help prints it to standard output with status 0.
        r = runProcess({DLPROPS}, noDisplay);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.find("usage: dlprops") != std::string::npos, r.err.c_str());
    }
};

// The macro creates the QApplication that the in-process dlprops() calls run under.
QTEST_MAIN(DlpropsTest)
#include "tst_dlprops.moc"
