#include "window/BusyCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace pelmatic {

// Override cursors stack, so guards may nest: each one takes back only its own.
BusyCursor::BusyCursor() { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }

BusyCursor::~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }

}  // namespace pelmatic
