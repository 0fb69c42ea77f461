/*
 * Installs itself on the application object, so events bound for the window pass through
 * eventFilter before their receiver sees them. One is dropped when three tests agree: it is user
 * input, it is aimed at the window or something inside it, and it is not meant for the control let
 * through. Blocking lasts exactly from the constructor to the destructor.
 */
#include "window/BusyInputFilter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace pelmatic {

namespace {

bool isUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
        case QEvent::Gesture:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

}  // namespace

BusyInputFilter::BusyInputFilter(QWidget* window, QWidget* letThrough)
    : window_(window), letThrough_(letThrough) {
    QCoreApplication::instance()->installEventFilter(this);
}

BusyInputFilter::~BusyInputFilter() {
    // The application object may already be gone at shutdown, and then there is nothing to detach
    // from.
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool BusyInputFilter::eventFilter(QObject* watched, QEvent* event) {
    return isUserInput(event->type()) && belongsToWindow(watched) && !meantFor(watched, event);
}

bool BusyInputFilter::meantFor(QObject* watched, QEvent* event) const {
    if (!letThrough_ || !window_) return false;
    if (watched == letThrough_) return true;
    // The native window gets the input first and hands it to the control under the pointer,
    // or, for keys, to the one with the focus.
    if (!qobject_cast<QWindow*>(watched)) return false;
    if (auto* pointer = dynamic_cast<QSinglePointEvent*>(event)) {
        // With the window's top left at global (100, 50), a pointer at (130, 90) becomes (30, 40),
        // the coordinates childAt expects. Over bare window childAt gives null, which never equals
        // letThrough_ here, so the input is dropped.
        const QPoint at = window_->mapFromGlobal(pointer->globalPosition().toPoint());
        return window_->childAt(at) == letThrough_;
    }
    // ShortcutOverride also travels as a QKeyEvent, so the cast alone would let it by; this way
    // only key presses and releases reach the focused control.
    return event->type() != QEvent::ShortcutOverride && event->type() != QEvent::Shortcut &&
           dynamic_cast<QKeyEvent*>(event) && window_->focusWidget() == letThrough_;
}

bool BusyInputFilter::belongsToWindow(QObject* object) const {
    if (!window_) return false;
    if (auto* widget = qobject_cast<QWidget*>(object)) {
        // isAncestorOf stops at window borders, so a message box stays usable.
        return widget == window_ || window_->isAncestorOf(widget);
    }
    if (auto* native = qobject_cast<QWindow*>(object)) return native == window_->windowHandle();
    return false;
}

}  // namespace pelmatic
