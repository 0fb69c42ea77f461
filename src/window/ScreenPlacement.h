#pragma once

#include <QPoint>
#include <QRect>

class QWidget;

namespace pelmatic {

// Where a window frame now at frame goes so that it lies inside available: where it is when it
// fits, else moved just enough; a frame larger than available keeps its top left inside.
QPoint fittedTopLeft(const QRect& frame, const QRect& available);

// Moves a top-level window so that its frame fits the available area of its screen.
void keepOnScreen(QWidget* window);

}  // namespace pelmatic
