// The pointing-hand mouse pointer of the forms: a 32 x 32 hand of our own
// drawing, 16 colours, whose fingertip lies on the hot spot asked for.
#pragma once

#include <QCursor>
#include <QPoint>

namespace dl {

QCursor pointingHandCursor(QPoint hotSpot);

} // namespace dl
