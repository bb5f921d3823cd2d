#include "platform/qt/HandCursor.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTransform>

namespace dl {

namespace {

// Where the drawing below puts the tip of the index finger.
constexpr QPointF kFingertip{12.5, 1};

} // namespace

QCursor pointingHandCursor(QPoint hotSpot)
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainterPath hand;
    hand.addRoundedRect(QRectF(10, 1, 5, 17), 2.5, 2.5); // index finger
    hand.addRoundedRect(QRectF(14, 8, 5, 11), 2.5, 2.5);
    hand.addRoundedRect(QRectF(18, 9, 5, 10), 2.5, 2.5);
    hand.addRoundedRect(QRectF(22, 10, 5, 10), 2.5, 2.5);
    hand.addRoundedRect(QRectF(9, 13, 18, 13), 4, 4); // palm
    QPainterPath thumb;
    thumb.addRoundedRect(QRectF(-3, -2.5, 10, 5), 2.5, 2.5);
    hand.addPath(QTransform().translate(7, 18).rotate(50).map(thumb));
    hand.addRect(QRectF(12, 25, 13, 5)); // cuff
    // The parts overlap: their union is the hand, with no holes where two meet.
    hand.setFillRule(Qt::WindingFill);
    {
        QPainter p(&image);
        p.translate(0.5 + hotSpot.x() - kFingertip.x(), 0.5 + hotSpot.y() - kFingertip.y());
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::white);
        p.drawPath(hand.simplified());
        // The lines between the fingers and above the cuff.
        p.drawLine(QPointF(14, 13), QPointF(14, 17));
        p.drawLine(QPointF(18, 13), QPointF(18, 17));
        p.drawLine(QPointF(22, 14), QPointF(22, 18));
        p.drawLine(QPointF(12, 25), QPointF(25, 25));
    }
    // The pointer keeps to a 16-colour palette.
    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    return QCursor(QPixmap::fromImage(indexed.convertToFormat(QImage::Format_ARGB32)), hotSpot.x(), hotSpot.y());
}

} // namespace dl
