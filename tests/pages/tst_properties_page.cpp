// DownLoad_Properties on the offscreen platform against real DownLoad controls.
#include "PageTestSupport.h"
#include "support/TempDir.h"

#include "pages/PropertiesPage.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// After the test framework, whose failures it reports.
#include "support/WhenModal.h"

using namespace dl;
using namespace dl::test;
using dl::pages::DownLoad_Properties;
namespace disp = dl::ids::disp;

namespace {

// Exercises the settings page through its widgets and checks both sides: the values that reach the
// control and the change notices that reach the frame. A test makes its controls, hands them over
// with select(), which loads the fields, edits widgets by object name, and calls applyChanges() to
// write back. The control's recorder shows the stored properties in order, the signal spy counts
// the page's notices, and recorded holds its dialogs and messages. The last tests use the
// desktop's own save dialog in place of the recorded one.
struct Page {
    RecordedServices recorded;
    DownLoad_Properties page{recorded.services()};
    QSignalSpy notices{&page, &DownLoad_Properties::changeNotice};

    // A missing name ends the run through qFatal, so callers can use the result without a null
    // check.
    template <class W>
    W* child(const char* name) const
    {
        auto* w = page.findChild<W*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no child %s", name);
        return w;
    }
    QComboBox* combo() const { return child<QComboBox>("ChunkCombo"); }
    // The order of the list matters, because the page loads from and applies to the first control
    // only.
    void select(std::initializer_list<const ControlUnderTest*> controls)
    {
        std::vector<com::Ptr<com::Dispatch>> d;
        for (auto* c : controls)
            d.push_back(c->dispatch());
        page.setSelection(std::move(d));
    }
};

// The order in which one apply stores the six properties. Comparing the whole list also catches a
// property stored twice or left out.
const std::vector<std::u16string> kAppliedOrder = {u"SaveLocation", u"CHUNK",       u"Url",
                                                   u"KeepType",     u"OnlineCheck", u"PromptOverwrite"};

} // namespace

class PropertiesPageTest : public QObject {
    Q_OBJECT
private slots:
    void madeWithItsLayoutAndEntries()
    {
        Page p;
        QCOMPARE(p.combo()->count(), 4);
        const QStringList entries = {"256", "512", "1024", "2048"};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(p.combo()->itemText(i), entries[i]);
        // The prompt is edit text and not one of the four entries, so applying it unchanged is
        // refused, as the "prompt" row of chunkTexts shows.
        QCOMPARE(p.combo()->currentText(), QStringLiteral("Select Chunk Size*"));
        QCOMPARE(p.page.pageFlags(), pages::PageFlags{});
        QVERIFY(!p.page.changed());
        // Filling in the entries and the prompt must not count as an edit, or a frame would offer
        // to apply a page nobody touched.
        QCOMPARE(p.notices.count(), 0);
        // 15 twips a pixel at 96 dots per inch.
        QCOMPARE(p.page.logicalDpiX(), 96);
        // At that rate the page is 5925 by 3495 twips. The pixel positions here hold only at 96
        // dots per inch, hence the check before them.
        QCOMPARE(p.page.size(), QSize(395, 233));
        QCOMPARE(p.child<QLineEdit>("txtUrl")->geometry(), QRect(8, 24, 369, 25));
        QCOMPARE(p.child<QPushButton>("CSD")->geometry(), QRect(376, 120, 17, 17));
        QCOMPARE(p.child<QCheckBox>("ChkOC")->geometry().topLeft(), QPoint(8, 144));
        QCOMPARE(p.child<QCheckBox>("ChkOC")->width(), 137);
        // Each check box shows its whole wrapped caption and covers nothing.
        for (auto* box : p.page.findChildren<QCheckBox*>()) {
            const QFontMetrics fm = box->fontMetrics();
            // Leaves 20 pixels for the indicator and its gap; the caption wraps in what remains,
            // 117 pixels for the 137 wide ChkOC.
            const int textWidth = box->width() - 20;
            QVERIFY2(fm.boundingRect(QRect(0, 0, textWidth, 1000), Qt::TextWordWrap, box->text()).height() <=
                         box->height(),
                     qPrintable(box->objectName()));
            // Only direct children are compared, since geometry() is relative to the parent and
            // rectangles from different parents can't be intersected.
            for (auto* other : p.page.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                QVERIFY2(other == box || !other->geometry().intersects(box->geometry()),
                         qPrintable(box->objectName() + " covers " + other->objectName()));
        }
    }

    void loadsAndAppliesTheFirstSelectedControlOnly()
    {
        ControlUnderTest first, second;
        first.set(disp::kSaveLocation, u"/tmp/first.bin");
        first.set(disp::kChunk, 4096);
        first.set(disp::kUrl, u"http://first.example/a.zip");
        for (auto id : {disp::kKeepType, disp::kOnlineCheck, disp::kPromptOverwrite})
            first.set(id, com::kTrue);
        // A different location in the second control would show up in the fields if the page read
        // the wrong one, and would be lost if apply wrote to both.
        second.set(disp::kSaveLocation, u"/tmp/second.bin");

        Page p;
        p.select({&first, &second});
        QCOMPARE(p.child<QLineEdit>("txtSaveLocation")->text(), QStringLiteral("/tmp/first.bin"));
        QCOMPARE(p.combo()->currentText(), QStringLiteral("4096"));
        QCOMPARE(p.child<QLineEdit>("txtUrl")->text(), QStringLiteral("http://first.example/a.zip"));
        for (auto name : {"Chkpreserve", "ChkOC", "ChkPC"})
            QVERIFY2(p.child<QCheckBox>(name)->isChecked(), name);
        // The flags follow the boxes the load checked.
        QCOMPARE(p.page.pageFlags(), (pages::PageFlags{com::kTrue, com::kTrue, com::kTrue}));
        // Loading values that differ from the fields is a change.
        QVERIFY(p.page.changed());
        // The exact count depends on how many fields the load alters, so only its being above zero
        // is required.
        QVERIFY(p.notices.count() > 0);

        // Changed behind the page's back: an untouched apply writes the
        // page's values back, all six, in order.
        for (auto id : {disp::kKeepType, disp::kOnlineCheck, disp::kPromptOverwrite})
            first.set(id, com::kFalse);
        // set() cleared the recorder after each change above, so names now holds just what this
        // apply stored.
        QCOMPARE(p.page.applyChanges(), com::hr::kOk);
        QCOMPARE(first.notices.names, kAppliedOrder);
        for (auto id : {disp::kKeepType, disp::kOnlineCheck, disp::kPromptOverwrite})
            QCOMPARE(first.get(id), com::Variant(com::kTrue));
        QCOMPARE(first.get(disp::kChunk), com::Variant(4096));
        QVERIFY(!p.page.changed());
        // An empty list proves more than unchanged values would, because storing an equal value
        // could go unseen there.
        QVERIFY(second.notices.names.empty());
        QCOMPARE(second.get(disp::kSaveLocation), com::Variant(u"/tmp/second.bin"));
    }

    void aFlagNotMinusOneLoadsUnchecked()
    {
        ControlUnderTest c;
        // 1 is nonzero but not kTrue. The page has to compare with kTrue exactly; a plain test for
        // nonzero would check the box.
        c.set(disp::kPromptOverwrite, com::Flag{1});
        Page p;
        p.select({&c});
        QVERIFY(!p.child<QCheckBox>("ChkPC")->isChecked());
        QCOMPARE(p.page.pageFlags().PromptOverwrite, com::kFalse);
    }

    void eachFlagFollowsItsBox()
    {
        struct Case {
            const char* box;
            // A pointer to member lets one loop body set the expected flag for each box: for
            // ChkOC, expected.*c.flag is expected.OnlineCheck.
            com::Flag pages::PageFlags::*flag;
        } cases[] = {{"Chkpreserve", &pages::PageFlags::KeepType},
                     {"ChkOC", &pages::PageFlags::OnlineCheck},
                     {"ChkPC", &pages::PageFlags::PromptOverwrite}};
        for (const Case& c : cases) {
            // Each case gets a new page, so all flags start false and the notice count starts at
            // 0.
            Page p;
            p.page.show();
            QVERIFY(QTest::qWaitForWindowExposed(&p.page));
            auto* box = p.child<QCheckBox>(c.box);
            // Anywhere on the box, its wrapped caption too.
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 3, box->height() - 3));
            pages::PageFlags expected;
            expected.*c.flag = com::kTrue;
            // Comparing the whole struct also shows that the other two flags did not move.
            QCOMPARE(p.page.pageFlags(), expected);
            QCOMPARE(p.notices.count(), 1);
            QTest::mouseClick(box, Qt::LeftButton);
            QCOMPARE(p.page.pageFlags(), pages::PageFlags{});
            // Clearing the box is reported as well as checking it, one notice a click.
            QCOMPARE(p.notices.count(), 2);
        }
    }

    void typingTellsTheFrameChoosingFromTheListDoesNot()
    {
        Page p;
        p.page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p.page));
        QComboBox* combo = p.combo();
        combo->showPopup();
        QAbstractItemView* list = combo->view();
        // The popup may open and close over several event loop turns, so its state is polled here
        // and after the click.
        QTRY_VERIFY(list->isVisible());
        // Row 3 is the last of the four entries, 2048.
        const QRect item = list->visualRect(combo->model()->index(3, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
        QTRY_VERIFY(!list->isVisible());
        QCOMPARE(combo->currentText(), QStringLiteral("2048"));
        // A choice from the list changes the text but neither raises a notice nor marks the page
        // changed. Code that relies on changed() has to allow for that.
        QCOMPARE(p.notices.count(), 0);
        QVERIFY(!p.page.changed());

        struct Case {
            const char* field;
            // Takes the page as a parameter because a lambda without captures converts to a plain
            // function pointer. For the combo the target is its inner line edit, which receives
            // the keys.
            QWidget* (*target)(const Page&);
        } cases[] = {
            {"ChunkCombo", [](const Page& page) -> QWidget* { return page.combo()->lineEdit(); }},
            {"txtUrl", [](const Page& page) -> QWidget* { return page.child<QLineEdit>("txtUrl"); }},
            {"txtSaveLocation", [](const Page& page) -> QWidget* { return page.child<QLineEdit>("txtSaveLocation"); }},
        };
        for (const Case& c : cases) {
            const qsizetype before = p.notices.count();
            // A single key must raise exactly one notice, so the count is compared with the one
            // taken just before.
            QTest::keyClicks(c.target(p), "7");
            QVERIFY2(p.notices.count() == before + 1, c.field);
        }
        QVERIFY(p.page.changed());
        // The 7 was added to the entry chosen earlier: 2048 became 20487.
        QCOMPARE(combo->currentText(), QStringLiteral("20487"));
    }

    void chunkTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        // Read only for accepted texts; the 0 in the refused rows is a filler.
        QTest::addColumn<int>("chunk");
        QTest::newRow("an entry") << "2048" << true << 2048;
        QTest::newRow("not an entry") << "3000" << true << 3000;
        QTest::newRow("blanks and sign") << " +8192 " << true << 8192;
        QTest::newRow("negative") << "-5" << true << -5;
        // The largest signed 32-bit value. The "too many digits" row is one higher and must be
        // refused, not wrapped to a negative number.
        QTest::newRow("Long maximum") << "2147483647" << true << 2147483647;
        QTest::newRow("prompt") << "Select Chunk Size*" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("words") << "big" << false << 0;
        QTest::newRow("fraction") << "1024.5" << false << 0;
        QTest::newRow("exponent") << "1e3" << false << 0;
        QTest::newRow("too many digits") << "2147483648" << false << 0;
        QTest::newRow("trailing junk") << "1024k" << false << 0;
    }
    void chunkTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(int, chunk);
        ControlUnderTest c;
        Page p;
        p.select({&c});
        // Two texts and a box are edited along with the chunk, so a refused apply that had already
        // stored some of them would be noticed.
        p.child<QLineEdit>("txtUrl")->setText("http://changed.example/");
        p.child<QLineEdit>("txtSaveLocation")->setText("/tmp/changed");
        p.child<QCheckBox>("ChkOC")->setChecked(true);
        p.combo()->setEditText(text);
        const com::HResult h = p.page.applyChanges();
        if (accepted) {
            QCOMPARE(h, com::hr::kOk);
            QCOMPARE(c.get(disp::kChunk), com::Variant(chunk));
            QCOMPARE(c.notices.names, kAppliedOrder);
            QVERIFY(p.recorded.messages.empty());
            return;
        }
        // Nothing stored, one message naming the text, the changes kept.
        QVERIFY(!com::hr::succeeded(h));
        // SaveLocation comes before CHUNK in the applied order, so an empty list means the chunk
        // text was checked before anything was stored.
        QVERIFY(c.notices.names.empty());
        // 1024 is the value the control had from initNew; none of the refused rows would give it.
        QCOMPARE(c.get(disp::kChunk), com::Variant(1024));
        QCOMPARE(c.get(disp::kUrl), com::Variant(defaultUrl()));
        QCOMPARE(c.get(disp::kOnlineCheck), com::Variant(com::kFalse));
        QCOMPARE(p.recorded.messages.size(), std::size_t(1));
        QVERIFY2(q16(p.recorded.messages[0]).contains("\"" + text + "\""), qPrintable(q16(p.recorded.messages[0])));
        QVERIFY(p.page.changed());
        // The refused text stays in the combo for the user to correct.
        QCOMPARE(p.combo()->currentText(), text);
        QCOMPARE(p.child<QLineEdit>("txtUrl")->text(), QStringLiteral("http://changed.example/"));
    }

    void saveDialog()
    {
        ControlUnderTest c;
        Page p;
        p.select({&c});
        auto* location = p.child<QLineEdit>("txtSaveLocation");
        const QString loaded = location->text();
        const qsizetype before = p.notices.count();

        // The first click gets the empty answer of a cancelled dialog, the second a path.
        p.recorded.dialogAnswers = {u"", u"/home/dev/out.iso"};
        p.child<QPushButton>("CSD")->click();
        QCOMPARE(p.recorded.dialogs.size(), std::size_t(1));
        QCOMPARE(q16(p.recorded.dialogs[0].title), QStringLiteral("Please choose a place to save."));
        QCOMPARE(q16(p.recorded.dialogs[0].filter), QStringLiteral("(*.*) All Files|*.*"));
        QCOMPARE(location->text(), loaded);
        // A cancelled dialog must leave the field alone and tell the frame nothing.
        QCOMPARE(p.notices.count(), before);

        p.child<QPushButton>("CSD")->click();
        QCOMPARE(location->text(), QStringLiteral("/home/dev/out.iso"));
        // A path put in by the dialog counts as one edit, just like typing.
        QCOMPARE(p.notices.count(), before + 1);
    }

    void theDesktopSaveDialog()
    {
        const auto saveDialog = pages::desktopPageServices().saveDialog;
        TempDir dir;
        const QString chosen = QString::fromStdString(dir.file("picked.iso"));
        struct Case {
            bool accept;
            QString expected;
        } cases[] = {{false, QString()}, {true, chosen}};
        for (const Case& c : cases) {
            bool seen = false;
            // Registered before saveDialog() is called below, because that call blocks until the
            // dialog closes.
            whenModal(
                [&](QWidget* w) {
                    auto* dialog = qobject_cast<QFileDialog*>(w);
                    QVERIFY(dialog);
                    seen = true;
                    QCOMPARE(dialog->windowTitle(), QStringLiteral("Please choose a place to save."));
                    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
                    // One filter, shown by its description; every file matches.
                    QCOMPARE(dialog->nameFilters(), QStringList{"(*.*) All Files (*)"});
                    // Hides the pattern in brackets, so the user sees "(*.*) All Files" and not
                    // the trailing "(*)".
                    QVERIFY(dialog->testOption(QFileDialog::HideNameFilterDetails));
                    if (c.accept) {
                        // Typed, not selectFile(): that leaves the name box alone
                        // while it has focus, and accept() then opens the folder
                        // instead of closing the dialog.
                        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
                        QVERIFY(name);
                        name->setText(chosen);
                        // The call goes through QDialog because accept() is protected in
                        // QFileDialog.
                        static_cast<QDialog*>(dialog)->accept(); // virtual: QFileDialog's own accept()
                    } else {
                        dialog->reject();
                    }
                },
                "save dialog");
            const std::u16string answer =
                saveDialog(nullptr, u"Please choose a place to save.", u"(*.*) All Files|*.*", u"");
            QVERIFY(seen);
            // A rejected dialog gives an empty text, the answer the page takes as cancelled.
            QCOMPARE(q16(answer), c.expected);
        }
    }

    // Url and SaveLocation keep texts of any length through an apply.
    void longTextsAreKeptWhole()
    {
        ControlUnderTest c;
        // 19 characters of address and 100002 more make 100021. A QLineEdit holds 32767 by
        // default, so a field left at that limit would cut both this and the 40005 character
        // location.
        const std::u16string url = u"http://example.org/" + std::u16string(100002, u'a');
        const std::u16string location = u"/tmp/" + std::u16string(40000, u'b');
        c.set(disp::kUrl, url);
        c.set(disp::kSaveLocation, location);
        Page p;
        p.select({&c});
        QCOMPARE(p.page.applyChanges(), com::hr::kOk);
        QCOMPARE(c.get(disp::kUrl).toText().size(), url.size());
        QCOMPARE(c.get(disp::kSaveLocation).toText().size(), location.size());
        // Moves the cursor to the end first, so the z lands after the last character wherever
        // loading left the cursor.
        QTest::keyClick(p.child<QLineEdit>("txtUrl"), Qt::Key_End);
        QTest::keyClicks(p.child<QLineEdit>("txtUrl"), "z");
        QCOMPARE(p.page.applyChanges(), com::hr::kOk);
        QCOMPARE(c.get(disp::kUrl), com::Variant(url + u"z"));
    }

    // The desktop's dialog opens in the folder of the current location and
    // asks nothing when the chosen name exists: nothing is replaced here.
    void theDesktopSaveDialogOpensWhereTheFileIsAndAsksNothing()
    {
        const auto saveDialog = pages::desktopPageServices().saveDialog;
        TempDir dir;
        std::filesystem::create_directory(dir.path() / "sub");
        const QString existing = QString::fromStdString(dir.file("sub/there.iso"));
        writeFile(existing.toStdString(), "old");
        QString openedIn;
        // The starting values are chosen so that a callback that never ran fails: confirms stays
        // true and openedIn stays empty.
        bool confirms = true;
        bool asked = false;
        whenModal([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            // Any other modal window is closed, so that the blocked saveDialog() call can return
            // and the checks below report the failure.
            if (!dialog) {
                w->close();
                return;
            }
            openedIn = dialog->directory().absolutePath();
            confirms = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
            // A question, had one come, is answered No and remembered.
            whenModal([&](QWidget* box) {
                asked = true;
                box->close();
            });
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(existing);
            static_cast<QDialog*>(dialog)->accept();
            // If the name was not accepted the dialog is still open; rejecting it lets
            // saveDialog() return, and the comparison of the answer then fails.
            if (dialog->isVisible())
                dialog->reject();
        });
        // current.bin is never created: the dialog needs only the folder part of the location,
        // sub, to know where to open.
        const std::u16string answer = saveDialog(nullptr, u"Please choose a place to save.", u"(*.*) All Files|*.*",
                                                 QString::fromStdString(dir.file("sub/current.bin")).toStdU16String());
        QCOMPARE(openedIn, QString::fromStdString(dir.file("sub")));
        QVERIFY(!confirms);
        QVERIFY(!asked);
        QCOMPARE(q16(answer), existing);
        // Choosing an existing name only returns its path; the file keeps its content.
        QCOMPARE(readFile(existing.toStdString()), std::string("old"));
    }
};

QTEST_MAIN(PropertiesPageTest)
#include "tst_properties_page.moc"
