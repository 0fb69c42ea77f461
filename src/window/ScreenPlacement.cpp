#include "window/ScreenPlacement.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace pelmatic {

namespace {

// One axis: the least move that brings [start, start + length) inside [low, high); the start
// wins when it cannot fit, so that a title bar is never pushed off the top or left.
int fitted(int start, int length, int low, int high) {
    if (start + length > high) start = high - length;
    return std::max(start, low);
}

}  // namespace

QPoint fittedTopLeft(const QRect& frame, const QRect& available) {
    return {
        fitted(frame.left(), frame.width(), available.left(), available.left() + available.width()),
        fitted(frame.top(), frame.height(), available.top(), available.top() + available.height())};
}

QRect placedBeside(const QRect& mainFrame, const QRect& keepClear, QSize size, QSize minimum,
                   const QRect& available) {
    constexpr int gap = 8;
    minimum = minimum.boundedTo(size);
    const int left = available.left(), top = available.top();
    const int right = available.left() + available.width();
    const int bottom = available.top() + available.height();
    // The room on each side of what is to stay clear, nearest first: beside, then below and
    // above, so that the two windows read side by side where they can.
    for (const QRect& clear : {mainFrame, keepClear}) {
        const int clearRight = clear.left() + clear.width() + gap;
        const int clearBottom = clear.top() + clear.height() + gap;
        const QRect rooms[] = {
            QRect(clearRight, top, right - clearRight, available.height()),
            QRect(left, top, clear.left() - gap - left, available.height()),
            QRect(left, clearBottom, available.width(), bottom - clearBottom),
            QRect(left, top, available.width(), clear.top() - gap - top),
        };
        for (int side = 0; side < 4; ++side) {
            // A main window taller than the screen reaches past it: the room stays on it.
            const QRect room = rooms[side].intersected(available);
            if (room.width() < minimum.width() || room.height() < minimum.height()) continue;
            const QSize fitted = size.boundedTo(room.size());
            // Next to the main window: level with its top beside it, at its left above or
            // below it; the room then keeps it inside.
            QPoint at = side == 0   ? QPoint(room.left(), mainFrame.top())
                        : side == 1 ? QPoint(room.right() + 1 - fitted.width(), mainFrame.top())
                        : side == 2 ? QPoint(mainFrame.left(), room.top())
                                    : QPoint(mainFrame.left(), room.bottom() + 1 - fitted.height());
            at = fittedTopLeft(QRect(at, fitted), room);
            return QRect(at, fitted);
        }
    }
    const QSize fitted = size.boundedTo(available.size()).expandedTo(minimum);
    const QRect beside(QPoint(mainFrame.left() + mainFrame.width() + gap, mainFrame.top()), fitted);
    return QRect(fittedTopLeft(beside, available), fitted);
}

void keepOnScreen(QWidget* window) {
    // The frame is the window plus the decorations, which are known once the window manager
    // has framed it; until then the window alone is fitted.
    const QRect frame = window->frameGeometry();
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen) screen = window->screen();
    if (!screen) return;
    const QPoint target = fittedTopLeft(frame, screen->availableGeometry());
    if (target != frame.topLeft()) window->move(window->pos() + (target - frame.topLeft()));
}

}  // namespace pelmatic
