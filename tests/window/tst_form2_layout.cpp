// Form2's texts measured against their labels and each other at the DPI the
// test runs at (the suite runs it at 96, 120 and 144 dots per inch, as Qt 6
// draws them: a scale factor of 1, 1.25 or 1.5 over 96):
// no text is clipped by its label or touches another text or control, for
// the longest text each label can show.
#include "platform/qt/FormWidgets.h"
#include "platform/qt/QtText.h"
#include "downloader/Numbers.h"
#include "tests/support/TempDir.h"
#include "window/Form2.h"
#include "window/Layout.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace dl;
using namespace dl::window;

namespace {

// Form2's labels and controls become rectangles here, taken from the widgets and their font
// metrics, and the tests compare those rectangles instead of pixels. measure() walks the form,
// fills drawn_ with what each widget draws and clipped_ with what does not fit; touching() then
// goes through drawn_ pair by pair. The cases share form_, drawn_ and clipped_, so a case sets its
// texts first, calls measure() next and touching() last. cleanup() empties the cause and the
// notice, while texts put straight into a label stay for the next case.
struct Drawn {
    QString name;
    QRect rect; // in Form2's coordinates
    // Two entries that are both false are not compared by touching(), so controls may adjoin one
    // another.
    bool text; // a text, or a control's whole area
    // Not owned. touching() calls through this pointer, so the form that was measured must still
    // be alive then.
    const QWidget* widget;
};

// r is in w's own coordinates and form must be an ancestor of w: a rectangle at 5,3 in a label
// placed at 100,40 comes out at 105,43.
QRect inForm(const QWidget* form, const QWidget* w, QRect r) { return r.translated(w->mapTo(form, QPoint(0, 0))); }

} // namespace

class TestForm2Layout : public QObject {
    Q_OBJECT

    std::unique_ptr<Form2> form_;
    std::vector<Drawn> drawn_;
    QStringList clipped_;

    // A label listed in kValueTexts is measured with each of its longest texts, another one with
    // what it shows now. Every non-empty text gets its own entry in drawn_, so the neighbours are
    // held against the widest of them.
    void measureLabel(QLabel* l)
    {
        QStringList texts;
        // The table writes its numbers with a full stop. It is exchanged for the separator in use,
        // so that the width measured is that of the text as the label would show it.
        for (const ValueTexts& v : kValueTexts)
            if (l->objectName() == kForm2Controls[v.value].name)
                for (const char16_t* t : v.longest)
                    texts << qs(t).replace(u'.', QChar(dl::decimalSeparator()));
        // An eliding label is measured by the text it shows, not by the full one it was given,
        // which may be far wider than the label.
        if (texts.isEmpty())
            texts << (qobject_cast<ElidingLabel*>(l) ? static_cast<ElidingLabel*>(l)->shownText() : l->text());
        // Alignment moves the text's box and word wrap changes its shape, so both must be passed
        // on, or the box would lie where the label does not draw.
        const int flags = static_cast<int>(l->alignment()) | (l->wordWrap() ? Qt::TextWordWrap : 0);
        for (const QString& t : texts) {
            if (t.isEmpty())
                continue;
            // The rectangle passed in places and wraps the text but does not limit the result: a
            // text too large gives a box larger than the label, which the next check looks for.
            const QRect r = l->fontMetrics().boundingRect(l->contentsRect(), flags, t);
            if (!l->contentsRect().contains(r))
                clipped_ << l->objectName() + " \"" + t + "\" " +
                                QString("%1x%2 in %3x%4")
                                    .arg(r.width())
                                    .arg(r.height())
                                    .arg(l->contentsRect().width())
                                    .arg(l->contentsRect().height());
            // A text can fit its label and still reach out of the frame around it, which would cut
            // it. r is relative to the label, so pos() moves it into the parent's coordinates.
            const QWidget* parent = l->parentWidget();
            if (parent != form_.get() && !parent->contentsRect().contains(r.translated(l->pos())))
                clipped_ << l->objectName() + " \"" + t + "\" leaves " + parent->objectName();
            drawn_.push_back({l->objectName(), inForm(form_.get(), l, r), true, l});
        }
    }

    void measure()
    {
        // Entries of an earlier call may belong to another form and would be compared with the new
        // ones.
        drawn_.clear();
        clipped_.clear();
        for (QWidget* w : form_->findChildren<QWidget*>()) {
            // isVisibleTo() tells whether the widget would be seen if the form were shown, so the
            // form need not be on a screen.
            if (w->objectName().isEmpty() || !w->isVisibleTo(form_.get()))
                continue;
            // Placed above the frame's visible area on purpose: never seen.
            if (!w->parentWidget()->rect().intersects(w->geometry()))
                continue;
            if (auto* l = qobject_cast<QLabel*>(w)) {
                // A picture has no text box, so the label's whole area stands for it, as with a
                // control.
                if (!l->pixmap().isNull())
                    drawn_.push_back({l->objectName(), inForm(form_.get(), l, l->rect()), false, l});
                else
                    measureLabel(l);
            } else if (auto* b = qobject_cast<QPushButton*>(w)) {
                // Eight pixels must remain beside the text: one 60 pixels wide passes in a button
                // of 68 and fails in one of 67.
                if (b->fontMetrics().horizontalAdvance(b->text()) + 8 > b->width())
                    clipped_ << b->objectName();
                drawn_.push_back({b->objectName(), inForm(form_.get(), b, b->rect()), false, b});
            } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
                // The size hint counts the box and the gap beside the text too, which the text's
                // width alone would leave out.
                if (c->sizeHint().width() > c->width())
                    clipped_ << c->objectName();
                drawn_.push_back({c->objectName(), inForm(form_.get(), c, c->rect()), false, c});
            } else if (qobject_cast<QProgressBar*>(w)) {
                drawn_.push_back({w->objectName(), inForm(form_.get(), w, w->rect()), false, w});
            }
        }
    }

    // The widening is sideways only, so lines one above the other may adjoin. A text whose last
    // pixel column is 99 touches one that starts at 100 and clears one that starts at 101.
    QStringList touching() const
    {
        QStringList out;
        for (std::size_t i = 0; i < drawn_.size(); ++i) {
            for (std::size_t j = i + 1; j < drawn_.size(); ++j) {
                const Drawn& a = drawn_[i];
                const Drawn& b = drawn_[j];
                // The texts of one label take turns in the same place, so they are not held
                // against each other.
                if (a.widget == b.widget || (!a.text && !b.text))
                    continue;
                // A child lies inside its parent by design. How the cause lies against the status
                // text is therefore checked in theCauseIsWrappedWholeBelowTheStatusText instead.
                if (a.widget->isAncestorOf(b.widget) || b.widget->isAncestorOf(a.widget))
                    continue;
                // Touching counts: one pixel of air between two texts.
                if (a.rect.adjusted(-1, 0, 1, 0).intersects(b.rect))
                    out << a.name + " / " + b.name;
            }
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        // Resources linked in from a static library are not registered by themselves, so this
        // comes before the form is built. A label left without its picture would be measured as a
        // text.
        Q_INIT_RESOURCE(fetchpane);
        qputenv("DL_REGISTRY_FILE", "/nonexistent/registry.ini"); // the control is not needed here
        form_ = std::make_unique<Form2>(Form2Options{});
        // If Qt did not take up the factor, the cases would pass at 96 dots per inch while the run
        // claims another figure.
        const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
        if (!factor.isEmpty())
            QCOMPARE(form_->devicePixelRatioF(), factor.toDouble());
        // The logical figure stays the unscaled one under a scale factor, hence the product: 96
        // times 1.5 logs 144.
        qInfo("%g dots per inch", form_->logicalDpiX() * form_->devicePixelRatioF());
    }

    // Each case starts from an empty status line.
    void cleanup()
    {
        form_->setCause(QString());
        form_->setNotice(QString());
    }

    void noTextTouchesAnother_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("notice");
        QTest::newRow("at start") << QString() << QString() << QString();
        QTest::newRow("downloading") << "Recieving File, Inputting DATA to File." << QString()
                                     << "The earlier a-rather-long-file-name-2024.tar.gz was moved to the trash.";
        QTest::newRow("failed") << "Download Aborted Due To Error In Download!"
                                << "Could not connect to the server: Failed to connect to 127.0.0.1 port 1 after 0 ms: "
                                   "Couldn't connect to server"
                                << "What arrived is kept as f.bin.part. The earlier f.bin is back in place.";
    }
    void noTextTouchesAnother()
    {
        QFETCH(QString, status);
        QFETCH(QString, cause);
        QFETCH(QString, notice);
        auto* label6 = form_->findChild<QLabel*>("Label6");
        // An empty status leaves Label6 as it is. cleanup() does not reset that label, so the row
        // "at start" has to stay the first to meet the form's initial text.
        if (!status.isEmpty())
            label6->setText(status);
        form_->setCause(cause);
        form_->setNotice(notice);
        const QString longName = "a very long file name that goes on and on " + QString(60, 'n') + ".zip";
        // The runs of 60 and 80 equal letters offer no blank to break at, so these labels have to
        // shorten their text to fit.
        for (const char* name : {"CurFile", "SaveTo", "CurUSER"}) {
            auto* l = form_->findChild<ElidingLabel*>(name);
            l->setText(QString(name) == "CurFile" ? longName : l->text() + QString(80, 'x'));
            l->textChanged();
        }
        measure();
        const QStringList t = touching();
        QVERIFY2(clipped_.isEmpty() && t.isEmpty(),
                 qPrintable("clipped: " + clipped_.join("; ") + "\ntouching: " + t.join("; ")));
    }

    // The browser link names the user's browser beside the globe, at every
    // DPI, whole and clear of the globe and the buttons, however long the
    // browser's name.
    void theBrowserLinkFitsBesideTheGlobe_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("none known") << QString();
        QTest::newRow("Firefox ESR") << "Firefox ESR";
        QTest::newRow("Chromium") << "Chromium Web Browser";
        QTest::newRow("a long name") << "Google Chrome (unstable) Developer Edition";
    }
    void theBrowserLinkFitsBesideTheGlobe()
    {
        QFETCH(QString, name);
        Form2Options o;
        if (!name.isEmpty())
            o.browser = WebBrowser{"b.desktop", name.toStdString(), {"b", "%u"}};
        std::unique_ptr<Form2> shown = std::make_unique<Form2>(std::move(o));
        // measure() works on form_, so the new form takes its place just for that call. The swap
        // back comes before the first check, because a failing QCOMPARE leaves the function and
        // would otherwise leave the wrong form to the later cases.
        std::swap(form_, shown);
        measure();
        std::swap(form_, shown);
        auto* link = shown->findChild<QLabel*>("Command4");
        QCOMPARE(link->toolTip(), "Download With " + (name.isEmpty() ? QString("Web Browser") : name));
        // A name of 30 characters or more may be shortened in the link, as the one of 42 here; the
        // tooltip must hold it whole in any case.
        if (name.size() < 30)
            QCOMPARE(link->text(), link->toolTip());
        // drawn_ now points into the widgets of shown, which lives until the end of this function.
        const QStringList t = touching();
        QVERIFY2(clipped_.isEmpty() && t.isEmpty(),
                 qPrintable("clipped: " + clipped_.join("; ") + "\ntouching: " + t.join("; ")));
    }

    // The four values (speed, time left, bytes read and left) in one font,
    // so that none looks less than its neighbours; each still clears its
    // caption (noTextTouchesAnother).
    void theValuesShareOneFont()
    {
        const QFont speed = form_->findChild<QLabel*>("CurSpeed")->font();
        for (const char* name : {"TimeLeft", "BytesRead", "BytesLeft"}) {
            const QFont f = form_->findChild<QLabel*>(name)->font();
            QVERIFY2(f == speed, qPrintable(QString(name) + ": " + f.toString() + " beside " + speed.toString()));
        }
    }

    // A connection's cause is read whole on the status line, wrapped below
    // the status text, which it does not cover; the frame keeps its size.
    // One too long for the smallest font is cut, and the tooltip holds it.
    void theCauseIsWrappedWholeBelowTheStatusText_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("whole");
        QTest::newRow("a refused connection")
            << "Could not connect to the server: Failed to connect to 127.0.0.1 port 1 after 0 ms: "
               "Couldn't connect to server"
            << true;
        QTest::newRow("a long server text")
            << "The server answered: " + QString("very long words ").repeated(40) << false;
    }
    void theCauseIsWrappedWholeBelowTheStatusText()
    {
        QFETCH(QString, cause);
        QFETCH(bool, whole);
        auto* label6 = form_->findChild<QLabel*>("Label6");
        const QSize frame = label6->size();
        label6->setText("Download Aborted Due To Error In Download!");
        form_->setCause(cause);
        auto* shown = form_->findChild<QLabel*>("ErrorCause");
        QVERIFY(shown && shown->isVisibleTo(form_.get()));
        QCOMPARE(label6->size(), frame);
        QCOMPARE(label6->toolTip(), cause);
        QCOMPARE(shown->toolTip(), cause);
        QVERIFY(shown->wordWrap());
        // Checked both ways: the short cause must arrive uncut, and the long one, of 661
        // characters, must have been cut.
        QCOMPARE(shown->text() == cause, whole);
        if (!whole)
            QVERIFY(shown->text().endsWith(QChar(0x2026)));
        // 6 points is the floor for shrinking the text. A font set in pixels reports -1 here and
        // fails too.
        QVERIFY(shown->font().pointSizeF() >= 6.0);
        const QRect text = shown->fontMetrics().boundingRect(shown->contentsRect(), Qt::TextWordWrap, shown->text());
        QVERIFY2(shown->contentsRect().contains(text), qPrintable(QString("%1x%2 in %3x%4")
                                                                      .arg(text.width())
                                                                      .arg(text.height())
                                                                      .arg(shown->width())
                                                                      .arg(shown->height())));
        // geometry() is relative to the parent, so this comparison holds as long as ErrorCause is
        // a direct child of Label6.
        QVERIFY(label6->contentsRect().contains(shown->geometry()));
        const QRect status =
            label6->fontMetrics().boundingRect(label6->contentsRect(), Qt::TextWordWrap, label6->text());
        QVERIFY(!status.intersects(shown->geometry()));
        form_->setCause(QString());
    }
};

QTEST_MAIN(TestForm2Layout)
#include "tst_form2_layout.moc"
