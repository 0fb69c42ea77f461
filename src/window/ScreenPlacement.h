#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace pelmatic {

// Where a window frame now at frame goes so that it lies inside available: where it is when it
// fits, else moved just enough; a frame larger than available keeps its top left inside.
QPoint fittedTopLeft(const QRect& frame, const QRect& available);

// Where a second window's frame of the given size (no smaller than minimum) goes beside the
// main window's frame: clear of the whole main window where the screen has room, else clear
// of keepClear (the main window's buttons), else over the main window as close to its right
// as the screen lets. It is made smaller, down to minimum, to fit the room it is given; the
// result always lies inside available when minimum does.
QRect placedBeside(const QRect& mainFrame, const QRect& keepClear, QSize size, QSize minimum,
                   const QRect& available);

// Moves a top-level window so that its frame fits the available area of its screen.
void keepOnScreen(QWidget* window);

}  // namespace pelmatic
