// The pages' side of building their tables.
#include "pages/PageLayout.h"

#include "platform/qt/FormWidgets.h"

#include <QCheckBox>
#include <QStyleOptionButton>
#include <QStylePainter>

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

void usePageFont(QWidget* page)
{
    useLightSurface(page);
    QFont font = page->font();
    font.setPointSizeF(8);
    page->setFont(font);
}

double pageDpi(const QWidget* page) { return page->logicalDpiX(); }

BuiltForm buildPage(QWidget* page, std::span<const FormRow> rows, FormStyle style)
{
    style.dpi = pageDpi(page);
    BuiltForm built = buildForm(page, rows, style, [](const FormRow& row, QWidget* parent) -> QWidget* {
        return row.kind == FormKind::CheckBox ? new WrappingCheckBox(parent) : nullptr;
    });
    // The captions were measured for a narrower font than the desktop's: a
    // box grows downward, into the free room below it, until its whole
    // caption shows.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind == FormKind::CheckBox) {
            auto* box = built.at<WrappingCheckBox>(i);
            if (box->captionHeight() > box->height())
                box->resize(box->width(), box->captionHeight());
        }
    return built;
}

} // namespace dl::pages
