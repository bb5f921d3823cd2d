// Building a form's widgets from its table.
#include "platform/qt/FormTable.h"

#include "platform/qt/FormWidgets.h"
#include "platform/qt/QtText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>

#include <limits>

namespace dl {

namespace {

// Turns a table of rows into live widgets in a single pass. For each row buildForm finds the
// parent among the widgets already built, takes the form's own widget or makes the usual one, lets
// setUp apply what depends on the kind, and then applies name, place and look. The result holds
// one widget a row in table order, so a row's index is also its widget's index. The widgets belong
// to their Qt parents; BuiltForm merely points to them.
const QColor kGreenText(0, 128, 0);
const QColor kBlueText(0, 0, 255);

void setTextColour(QWidget* w, const QColor& c)
{
    QPalette p = w->palette();
    // Widget classes draw their text in different roles: labels use WindowText, buttons ButtonText
    // and line edits Text. Setting all three makes the colour work for any of them.
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        p.setColor(role, c);
    w->setPalette(p);
}

QWidget* makeWidget(FormKind kind, QWidget* parent)
{
    switch (kind) {
    case FormKind::Picture:
    case FormKind::Label: return new QLabel(parent);
    case FormKind::Frame: return new QFrame(parent);
    case FormKind::ElidingLabel: return new ElidingLabel(Qt::ElideMiddle, parent);
    case FormKind::Link: return new LinkLabel(parent);
    case FormKind::Progress: return new QProgressBar(parent);
    case FormKind::TextBox: return new QLineEdit(parent);
    case FormKind::Combo: return new QComboBox(parent);
    case FormKind::CheckBox: return new QCheckBox(parent);
    case FormKind::Button: return new QPushButton(parent);
    }
    // Reached only by a value outside the enumeration, which gets a plain widget.
    return new QWidget(parent);
}

// What the row's kind says beyond its place and look.
void setUp(QWidget* w, const FormRow& row)
{
    const QString text = qs(row.text);
    switch (row.kind) {
    case FormKind::Picture: {
        auto* picture = static_cast<QLabel*>(w);
        picture->setTextFormat(Qt::PlainText);
        picture->setPixmap(QPixmap(text));
        // The image is stretched to the row's rectangle, whatever its own size.
        picture->setScaledContents(true);
        break;
    }
    case FormKind::Frame: static_cast<QFrame*>(w)->setFrameStyle(QFrame::Box | QFrame::Sunken); break;
    case FormKind::Label:
    case FormKind::ElidingLabel:
    case FormKind::Link: {
        // This cast relies on ElidingLabel and LinkLabel being QLabels.
        auto* label = static_cast<QLabel*>(w);
        // Texts come from files and the control as well: never markup.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        // A label wraps its text at its width unless it sizes itself to it.
        label->setWordWrap(row.kind != FormKind::ElidingLabel && !(row.look & look::kAutoSize));
        Qt::Alignment a = Qt::AlignTop;
        // If a row has both flags, kRight wins over kCentre; with neither, the text is aligned
        // left.
        a |= row.look & look::kRight ? Qt::AlignRight : row.look & look::kCentre ? Qt::AlignHCenter : Qt::AlignLeft;
        label->setAlignment(a);
        label->setAutoFillBackground(!(row.look & look::kTransparent));
        break;
    }
    case FormKind::Progress: break;
    case FormKind::TextBox: {
        auto* edit = static_cast<QLineEdit*>(w);
        // Any text is kept whole, the first one too: no cut at the default
        // 32767 characters.
        edit->setMaxLength(std::numeric_limits<int>::max());
        edit->setText(text);
        break;
    }
    case FormKind::Combo: {
        auto* combo = static_cast<QComboBox*>(w);
        // Must come first: a combo box has a line edit to take the completer setting and the text
        // only once it is editable.
        combo->setEditable(true);
        // Typing must give exactly what was typed: no completion, and
        // Enter does not add the text to the list.
        combo->setCompleter(nullptr);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setEditText(text);
        break;
    }
    case FormKind::CheckBox:
    case FormKind::Button: static_cast<QAbstractButton*>(w)->setText(text); break;
    }
}

// A form's own widget must be of the class its row's kind builds on.
bool fitsKind(QWidget* w, FormKind kind)
{
    // A subclass passes as well, since qobject_cast accepts derived classes; a wrong class gives
    // null and so false.
    switch (kind) {
    case FormKind::Picture:
    case FormKind::Label: return qobject_cast<QLabel*>(w);
    case FormKind::Frame: return qobject_cast<QFrame*>(w);
    case FormKind::ElidingLabel: return qobject_cast<ElidingLabel*>(w);
    case FormKind::Link: return qobject_cast<LinkLabel*>(w);
    case FormKind::Progress: return qobject_cast<QProgressBar*>(w);
    case FormKind::TextBox: return qobject_cast<QLineEdit*>(w);
    case FormKind::Combo: return qobject_cast<QComboBox*>(w);
    case FormKind::CheckBox: return qobject_cast<QCheckBox*>(w);
    case FormKind::Button: return qobject_cast<QPushButton*>(w);
    }
    return false;
}

} // namespace

QRect twipsRect(double dpi, int left, int top, int width, int height)
{
    // At 96 dots per inch, 120 twips become 120 * 96 / 1440 = 8 pixels, and 5535 become 369.
    return QRect(twipsToPixels(left, dpi), twipsToPixels(top, dpi), twipsToPixels(width, dpi),
                 twipsToPixels(height, dpi));
}

QSize twipsSize(double dpi, int width, int height) { return twipsRect(dpi, 0, 0, width, height).size(); }

BuiltForm buildForm(QWidget* form, std::span<const FormRow> rows, const FormStyle& style, const MakeOwnWidget& makeOwn)
{
    std::vector<QWidget*> built;
    built.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const FormRow& row = rows[i];
        QWidget* parent = form;
        if (row.parent) {
            // Only rows before this one are searched, so the index found is valid in built. A
            // parent that is missing or comes later makes rowNamed throw.
            const std::size_t p = rowNamed(rows.first(i), row.parent);
            parent = built[p];
        }
        QWidget* w = makeOwn ? makeOwn(row, parent) : nullptr;
        // setUp casts by kind without checking, so a widget of the wrong class has to be stopped
        // here.
        if (w && !fitsKind(w, row.kind))
            throw std::bad_cast();
        if (!w)
            w = makeWidget(row.kind, parent);
        setUp(w, row);
        w->setObjectName(QString::fromLatin1(row.name));
        w->setGeometry(twipsRect(style.dpi, row.left, row.top, row.width, row.height));
        if (row.look & look::kGreen)
            setTextColour(w, kGreenText);
        // Applied after green, so blue wins when a row has both.
        if (row.look & look::kBlue)
            setTextColour(w, kBlueText);
        if (row.look & (look::kBold | look::kUnderline)) {
            // Starts from the form's marked font and replaces the widget's font entirely; rows
            // neither bold nor underlined keep the one they have.
            QFont f = style.marked;
            if (row.look & look::kBold)
                f.setBold(true);
            if (row.look & look::kUnderline)
                f.setUnderline(true);
            w->setFont(f);
        }
        if (row.look & look::kHand)
            w->setCursor(style.hand);
        // Replaces the box style that setUp gave a Frame row. Labels are QFrames too and get the
        // panel, while on other widgets the flag has no effect.
        if (row.look & look::kBorder)
            if (auto* f = qobject_cast<QFrame*>(w))
                f->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // Done last, because the size depends on the text, font and frame set above. It replaces
        // the row's width and height but keeps its left and top.
        if (row.look & look::kAutoSize)
            w->adjustSize();
        // Exactly one widget is added for each row, which keeps parent lookups here and
        // BuiltForm::at in step with the table.
        built.push_back(w);
    }
    return BuiltForm(std::move(built));
}

} // namespace dl
