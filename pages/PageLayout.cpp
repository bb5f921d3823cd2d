// Building the pages' widget tables.
#include "pages/PageLayout.h"

#include "platform/qt/FormWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <limits>

namespace dl::pages {

namespace {

// The pages' check boxes are taller than one line and their captions wrap,
// which QCheckBox does not do by itself.
class WrappingCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter p(this);
        QStyleOptionButton opt;
        initStyleOption(&opt);
        QStyleOptionButton indicator = opt;
        indicator.text.clear();
        QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, this);
        box.moveTop((height() - box.height()) / 2);
        indicator.rect = box;
        p.drawPrimitive(QStyle::PE_IndicatorCheckBox, indicator);

        const int gap = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &opt, this);
        const QRect textRect(box.right() + 1 + gap, 0, width() - box.right() - 1 - gap, height());
        const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
        p.drawItemText(textRect, flags, opt.palette, isEnabled(), text(), QPalette::WindowText);
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = p.boundingRect(textRect, flags, text()).adjusted(-1, 0, 1, 0) & rect();
            p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
    }
    // The whole box is the caption, as on the form it was drawn for.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

public:
    // The height the wrapped caption needs at the box's width.
    int captionHeight() const
    {
        QStyleOptionButton opt;
        initStyleOption(&opt);
        const int indicator = style()->pixelMetric(QStyle::PM_IndicatorWidth, &opt, this) +
                              style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &opt, this);
        return fontMetrics().boundingRect(QRect(0, 0, width() - indicator, 10000), Qt::TextWordWrap, text()).height();
    }
};

} // namespace

QRect twipsRect(const QWidget* widget, int left, int top, int width, int height)
{
    const int dpi = widget->logicalDpiX();
    return QRect(twipsToPixels(left, dpi), twipsToPixels(top, dpi), twipsToPixels(width, dpi),
                 twipsToPixels(height, dpi));
}

void usePageFont(QWidget* page)
{
    useLightSurface(page);
    QFont font = page->font();
    font.setPointSizeF(8);
    page->setFont(font);
}

void buildForm(QWidget* form, std::span<const FormItem> items)
{
    for (const FormItem& item : items) {
        QWidget* w = nullptr;
        const QString text = qs(item.text);
        switch (item.kind) {
        case ItemKind::Label: {
            auto* label = new QLabel(text, form);
            label->setAttribute(Qt::WA_TranslucentBackground);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            w = label;
            break;
        }
        case ItemKind::TextBox: {
            auto* edit = new QLineEdit(text, form);
            // Any text is kept whole: no cut at the default 32767 characters.
            edit->setMaxLength(std::numeric_limits<int>::max());
            w = edit;
            break;
        }
        case ItemKind::Link: {
            auto* label = new LinkLabel(text, form);
            label->setAttribute(Qt::WA_TranslucentBackground);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            w = label;
            break;
        }
        case ItemKind::Combo: {
            auto* combo = new QComboBox(form);
            combo->setEditable(true);
            // Typing must give exactly what was typed: no completion, and
            // Enter does not add the text to the list.
            combo->setCompleter(nullptr);
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setEditText(text);
            w = combo;
            break;
        }
        case ItemKind::CheckBox: w = new WrappingCheckBox(text, form); break;
        case ItemKind::Button: w = new QPushButton(text, form); break;
        }
        w->setObjectName(QString::fromLatin1(item.name));
        w->setGeometry(twipsRect(form, item.left, item.top, item.width, item.height));
        if (item.fontFamily) {
            QFont font(QString::fromLatin1(item.fontFamily));
            font.setPointSizeF(item.pointSize);
            font.setBold(item.bold);
            w->setFont(font);
        }
        if (item.autoSize)
            w->adjustSize();
        // The captions were measured for a narrower font than the desktop's:
        // a box grows downward, into the free room below it, until its whole
        // caption shows.
        if (auto* box = dynamic_cast<WrappingCheckBox*>(w); box && box->captionHeight() > box->height())
            box->resize(box->width(), box->captionHeight());
    }
}

} // namespace dl::pages
