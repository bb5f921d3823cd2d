/*
 * Gives forms a fixed light palette and two QLabel subclasses. The link label turns a left click
 * or an activation key into one signal and draws its own focus box. The eliding label computes the
 * cut text afresh from text(), font and width for both painting and tooltip, so the stored text is
 * never altered.
 */
#include "platform/qt/FormWidgets.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QPainter>
#include <QStyle>
#include <QPen>

namespace dl {

void useLightSurface(QWidget* form)
{
    // Built from the classic light button grey: white fields, black texts.
    QPalette light(QColor(240, 240, 240));
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    // The Disabled group is left as the constructor derived it, so disabled texts don't turn plain
    // black.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        light.setColor(group, QPalette::WindowText, Qt::black);
        light.setColor(group, QPalette::Text, Qt::black);
        light.setColor(group, QPalette::ButtonText, Qt::black);
        light.setColor(group, QPalette::PlaceholderText, QColor(0, 0, 0, 128));
        light.setColor(group, QPalette::ToolTipBase, QColor(255, 255, 220));
        light.setColor(group, QPalette::ToolTipText, Qt::black);
    }
    form->setPalette(light);
    form->setAutoFillBackground(true);
}

LinkLabel::LinkLabel(QWidget* parent) : LinkLabel(QString(), parent) {}

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { setFocusPolicy(Qt::StrongFocus); }

void LinkLabel::mouseReleaseEvent(QMouseEvent* e)
{
    QLabel::mouseReleaseEvent(e);
    // A press dragged off the label and released outside activates nothing.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit activated();
}

void LinkLabel::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
        // A held key activates once; its repeats are still accepted below, so they don't travel on
        // to the parent.
        if (!e->isAutoRepeat())
            emit activated();
        e->accept();
        return;
    default: QLabel::keyPressEvent(e);
    }
}

void LinkLabel::paintEvent(QPaintEvent* e)
{
    QLabel::paintEvent(e);
    if (!hasFocus())
        return;
    // A dotted box in the text's colour: some styles draw no focus frame
    // for a widget that is not a control of their own.
    QPainter p(this);
    p.setPen(QPen(palette().color(foregroundRole()), 1, Qt::DotLine));
    // A one-pixel outline reaches one pixel past the rectangle's size: a 100 x 20 label needs 99 x
    // 19 to keep its right and bottom edges visible.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

ElidingLabel::ElidingLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QString ElidingLabel::shownText() const
{
    // Two pixels to spare: a glyph may reach past its advance.
    return fontMetrics().elidedText(text(), mode_, contentsRect().width() - 2);
}

void ElidingLabel::textChanged() { setToolTip(isElided() ? text() : QString()); }

void ElidingLabel::paintEvent(QPaintEvent*)
{
    // QLabel's own painting is bypassed because it would draw the whole text; the frame must
    // therefore be drawn here.
    QPainter p(this);
    drawFrame(&p);
    style()->drawItemText(&p, contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, palette(),
                          isEnabled(), shownText(), foregroundRole());
}

void ElidingLabel::resizeEvent(QResizeEvent* e)
{
    QLabel::resizeEvent(e);
    // A new width can start or end the elision, so the tooltip is set again.
    textChanged();
}

} // namespace dl
