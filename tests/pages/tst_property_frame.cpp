// The property frame with both pages over real controls: Apply follows the
// pages' changes, OK and Apply store, a refused apply keeps the frame open.
#include "PageTestSupport.h"

#include "pages/PageObjects.h"
#include "tools/dlprops/PropertyFrame.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

using namespace dl;
using namespace dl::test;
namespace disp = dl::ids::disp;

namespace {

// Drives a real property frame with simulated clicks and keys, then reads the controls and a store
// counter to see what got through. Each test builds its own Frame: the first control's page list
// gives the tabs, both controls are the objects edited, and a callback stands in for the saving.
// An edit travels from a page field to the control on Apply or OK, and after that the callback is
// asked to store. A test sets storeError before the click that should fail, since the callback
// reads it at that moment.
struct Frame {
    RecordedServices recorded;
    ControlUnderTest first, second;
    int stores = 0;
    std::string storeError;
    // Declared last so that it is destroyed first, while the controls, the services and the two
    // fields its callback uses still exist.
    std::unique_ptr<props::PropertyFrame> frame;

    Frame()
    {
        std::vector<props::FramePage> pages;
        // The tabs come out in the order of this list, so index 0 is DownLoad_Properties and index
        // 1 is About in the tests below.
        for (const com::Guid& clsid : first.control->propertyPages()) {
            com::Ptr<com::PropertyPage> page;
            if (pages::createPage(clsid, recorded.services(), com::kIidPropertyPage, page.put()) != com::hr::kOk)
                qFatal("no page");
            pages.push_back({clsid, page});
        }
        std::vector<com::Ptr<com::Unknown>> objects = {first.control.query<com::Unknown>(com::kIidUnknown),
                                                       second.control.query<com::Unknown>(com::kIidUnknown)};
        // An empty string from the callback means stored; any other text is the error shown to the
        // user. The count goes up before the answer is known, so a failed attempt counts too. The
        // captured this ties the callback to this Frame's address.
        frame = std::make_unique<props::PropertyFrame>(std::move(objects), std::move(pages), [this] {
            ++stores;
            return storeError;
        });
        frame->show();
        if (!QTest::qWaitForWindowExposed(frame.get()))
            qFatal("frame not exposed");
    }
    // Searches the whole tree, so a field on a tab that is not showing is found as well. The
    // result is null for an unknown name or a wrong type, and callers use it unchecked.
    template <class W>
    W* child(const char* name) const
    {
        return frame->findChild<W*>(QString::fromLatin1(name));
    }
    QPushButton* button(const char* text) const
    {
        // The mnemonic mark is taken out of a copy of the label, so "&OK" matches "OK" and the
        // button itself keeps its text.
        for (auto* b : frame->findChildren<QPushButton*>())
            if (b->text().remove('&') == QLatin1String(text))
                return b;
        qFatal("no button %s", text);
    }
};

} // namespace

class PropertyFrameTest : public QObject {
    Q_OBJECT
private slots:
    void tabsInTheControlsOrder()
    {
        Frame f;
        QCOMPARE(f.frame->tabs()->count(), 2);
        QCOMPARE(f.frame->tabs()->tabText(0), QStringLiteral("DownLoad_Properties"));
        QCOMPARE(f.frame->tabs()->tabText(1), QStringLiteral("About"));
        // Each page shows inside its tab.
        QVERIFY(f.frame->tabs()->widget(0)->findChild<QWidget*>("DownLoad_Properties"));
        QVERIFY(f.frame->tabs()->widget(1)->findChild<QWidget*>("About"));
        // Leaving the first tab here makes the return to index 0 below a real switch.
        QVERIFY(f.frame->showPage(ids::kClsidAboutPage));
        QCOMPARE(f.frame->tabs()->currentIndex(), 1);
        QVERIFY(f.frame->showPage(f.first.control->pageForProperty(disp::kChunk)));
        QCOMPARE(f.frame->tabs()->currentIndex(), 0);
        // The page named for this property has no tab in the frame, and showPage answers false.
        QVERIFY(!f.frame->showPage(f.first.control->pageForProperty(disp::kRollback)));
    }

    void applyIsEnabledWhileAPageHasChanges()
    {
        Frame f;
        QPushButton* apply = f.frame->applyButton();
        // Loading the control filled the empty fields: that is a change.
        QVERIFY(apply->isEnabled());
        // Applying the filled-in defaults first gives a clean page, so that the typing below is
        // what enables the button again.
        QTest::mouseClick(apply, Qt::LeftButton);
        QCOMPARE(f.stores, 1);
        QVERIFY(!apply->isEnabled());

        // Focus selected the whole text; type after it.
        QTest::keyClick(f.child<QLineEdit>("txtUrl"), Qt::Key_End);
        QTest::keyClicks(f.child<QLineEdit>("txtUrl"), "x");
        QVERIFY(apply->isEnabled());
        QTest::mouseClick(apply, Qt::LeftButton);
        QCOMPARE(f.stores, 2);
        QCOMPARE(f.first.get(disp::kUrl), com::Variant(defaultUrl() + u"x"));
        // The second control was handed to the frame too, but the edit reaches only the first.
        QCOMPARE(f.second.get(disp::kUrl), com::Variant(defaultUrl()));
        QVERIFY(f.frame->isVisible());
    }

    void okStoresAndCloses()
    {
        Frame f;
        QSignalSpy accepted(f.frame.get(), &QDialog::accepted);
        // Selecting the old text makes the typed digits replace it; otherwise they could be added
        // to it.
        f.child<QComboBox>("ChunkCombo")->lineEdit()->selectAll();
        QTest::keyClicks(f.child<QComboBox>("ChunkCombo")->lineEdit(), "4096");
        QTest::mouseClick(f.button("OK"), Qt::LeftButton);
        QCOMPARE(accepted.count(), 1);
        // One OK stores once, not once for each page.
        QCOMPARE(f.stores, 1);
        QCOMPARE(f.first.get(disp::kChunk), com::Variant(4096));
    }

    void aRefusedApplyKeepsTheFrameOpen()
    {
        Frame f;
        QSignalSpy accepted(f.frame.get(), &QDialog::accepted);
        // About is brought to the front so that the refusal has to switch back to the page at
        // fault.
        f.frame->showPage(ids::kClsidAboutPage);
        // A good edit beside the bad one: it must not be applied on its own when the chunk size is
        // refused.
        QTest::keyClicks(f.child<QLineEdit>("txtUrl"), "y");
        f.child<QComboBox>("ChunkCombo")->lineEdit()->clear();
        QTest::keyClicks(f.child<QComboBox>("ChunkCombo")->lineEdit(), "lots");
        QTest::mouseClick(f.button("OK"), Qt::LeftButton);
        QCOMPARE(accepted.count(), 0);
        QCOMPARE(f.stores, 0);
        QCOMPARE(f.recorded.messages.size(), std::size_t(1));
        // No change was announced by the control, so the valid URL edit was held back with the
        // invalid chunk.
        QVERIFY(f.first.notices.names.empty());
        // Back on the page to mend, its changes still there to apply.
        QCOMPARE(f.frame->tabs()->currentIndex(), 0);
        QVERIFY(f.frame->applyButton()->isEnabled());
    }

    void aFailedStoreKeepsTheFrameOpen()
    {
        Frame f;
        QSignalSpy accepted(f.frame.get(), &QDialog::accepted);
        f.storeError = "cannot write /nowhere/bag.tmp";
        bool sawBox = false;
        // The error box runs its own event loop inside the click on OK, so the check has to be
        // scheduled before that click. Without it the click would not return.
        QTimer::singleShot(50, [&] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                sawBox =
                    qobject_cast<QMessageBox*>(w) && static_cast<QMessageBox*>(w)->text().contains("/nowhere/bag.tmp");
                // Closes whatever dialog is up, even one that is not the expected box, so that the
                // test fails instead of hanging.
                w->close();
            }
        });
        QTest::mouseClick(f.button("OK"), Qt::LeftButton);
        QVERIFY(sawBox);
        QCOMPARE(accepted.count(), 0);
        QVERIFY(f.frame->isVisible());
        // Nothing was saved: Apply stays enabled to try again, and succeeds.
        QVERIFY(f.frame->applyButton()->isEnabled());
        f.storeError.clear();
        QTest::mouseClick(f.frame->applyButton(), Qt::LeftButton);
        // The failed OK was the first attempt and this Apply the second.
        QCOMPARE(f.stores, 2);
        QVERIFY(!f.frame->applyButton()->isEnabled());
    }

    // A chunk size chosen from the list tells the frame of no change; OK
    // applies it all the same.
    void okAppliesAChunkChosenFromTheList()
    {
        Frame f;
        QTest::mouseClick(f.frame->applyButton(), Qt::LeftButton); // a clean page
        QVERIFY(!f.frame->applyButton()->isEnabled());
        QComboBox* combo = f.child<QComboBox>("ChunkCombo");
        // The fourth entry, 2048. Setting the index changes the text without typing, and the frame
        // hears of no change.
        combo->setCurrentIndex(3); // as a pick from the list does
        QCOMPARE(combo->currentText(), QStringLiteral("2048"));
        QVERIFY(!f.frame->applyButton()->isEnabled());
        QTest::mouseClick(f.button("OK"), Qt::LeftButton);
        QCOMPARE(f.first.get(disp::kChunk), com::Variant(2048));
        // One store from the Apply that cleaned the page and one from OK, which applies although
        // the Apply button was disabled.
        QCOMPARE(f.stores, 2);
    }

    // Tab goes through the shown page before the frame's buttons, and the
    // About page's links open with Enter.
    void theKeyboardReachesThePagesLinks()
    {
        Frame f;
        f.frame->showPage(ids::kClsidAboutPage);
        // Starting on the tab bar makes the first Tab key the step into the page.
        f.frame->tabs()->tabBar()->setFocus();
        QStringList reached;
        // Only the first two stops are checked; the others are gathered to make a failure message
        // readable.
        for (int i = 0; i < 6; ++i) {
            // The focus widget is looked up afresh each round, because the key before has moved
            // it.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached << QApplication::focusWidget()->objectName() + ":" +
                           QApplication::focusWidget()->metaObject()->className();
        }
        QVERIFY2(reached.value(0).startsWith("Label2:") && reached.value(1).startsWith("Label3:"),
                 qPrintable(reached.join(", ")));
        QWidget* link = f.frame->findChild<QWidget*>("About")->findChild<QWidget*>("Label2");
        link->setFocus(Qt::TabFocusReason);
        // Return would press a dialog's default button if the link let it through, so both the
        // recorded run and the open frame matter.
        QTest::keyClick(link, Qt::Key_Return);
        QCOMPARE(f.recorded.runner->runs.size(), std::size_t(1));
        QVERIFY(f.frame->isVisible()); // Enter on a link is not OK
    }

    void cancelStoresNothing()
    {
        Frame f;
        QSignalSpy rejected(f.frame.get(), &QDialog::rejected);
        QTest::keyClicks(f.child<QLineEdit>("txtUrl"), "z");
        QTest::mouseClick(f.button("Cancel"), Qt::LeftButton);
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(f.stores, 0);
        // The typed "z" stayed in the page and never reached the control.
        QCOMPARE(f.first.get(disp::kUrl), com::Variant(defaultUrl()));
    }
};

QTEST_MAIN(PropertyFrameTest)
#include "tst_property_frame.moc"
