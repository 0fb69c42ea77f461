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
