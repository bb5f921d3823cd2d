// fetchpane-open's address dialog on the offscreen platform: what it fills
// in from the clipboard, and an address it cannot hand over keeps it open.
#include "window/AddressDialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using dl::window::AddressDialog;

// Each test puts the clipboard in a known state before it builds the dialog, since the field's
// starting text may come from there. The field and the error line are found by their object names,
// so those names are part of what the tests rely on.
class TestAddressDialog : public QObject {
    Q_OBJECT

private slots:
    void theClipboardFillsInOnlyAnAddress_data()
    {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("filled");
        // The space in front and the newline behind must be gone from the field, so this row
        // covers trimming as well as the scheme.
        QTest::newRow("an https address") << " https://example.com/a.iso\n"
                                          << "https://example.com/a.iso";
        QTest::newRow("an http address") << "http://example.com/b"
                                         << "http://example.com/b";
        QTest::newRow("an ftp address") << "ftp://example.com/a.iso"
                                        << "";
        QTest::newRow("a sentence") << "download this"
                                    << "";
        // Either line alone would be filled in; the two together must leave the field empty, not
        // give the first one.
        QTest::newRow("two lines") << "http://example.com/a\nhttp://example.com/b"
                                   << "";
    }
    void theClipboardFillsInOnlyAnAddress()
    {
        QFETCH(QString, clipboard);
        QFETCH(QString, filled);
        QGuiApplication::clipboard()->setText(clipboard);
        AddressDialog dialog;
        QCOMPARE(dialog.findChild<QLineEdit*>("address")->text(), filled);
    }

    void anAddressThatCannotBeHandedOverKeepsTheDialogOpen()
    {
        // Without this the field could start with text from an earlier row, and the typed keys
        // would be added to it.
        QGuiApplication::clipboard()->clear();
        AddressDialog dialog;
        dialog.show();
        auto* field = dialog.findChild<QLineEdit*>("address");
        auto* problem = dialog.findChild<QLabel*>("problem");
        QTest::keyClicks(field, "file:///etc/passwd");
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        // Rejected is also the result of a dialog that has not finished, so this counts only
        // together with the visibility check before it.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(problem->isVisible());
        QVERIFY(problem->text().startsWith("Not an http or https address"));
        // keyClicks adds to what the field holds, so the refused text has to go first.
        field->clear();
        QTest::keyClicks(field, "  https://example.com/f.zip ");
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.address(), QString("https://example.com/f.zip"));
    }
};

QTEST_MAIN(TestAddressDialog)
#include "tst_address_dialog.moc"
