#include "window/BusyInputFilter.h"

#include <QCoreApplication>
#include <QEvent>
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

BusyInputFilter::BusyInputFilter(QWidget* window) : window_(window) {
    QCoreApplication::instance()->installEventFilter(this);
}

BusyInputFilter::~BusyInputFilter() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool BusyInputFilter::eventFilter(QObject* watched, QEvent* event) {
    return isUserInput(event->type()) && belongsToWindow(watched);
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
