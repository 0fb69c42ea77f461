#pragma once

class QWidget;

namespace pelmatic {

// Asks the window manager to leave a top-level window out of the task bar; call it just before
// the window is shown. Does nothing where the platform has no such request.
void requestSkipTaskBar(QWidget* window);

}  // namespace pelmatic
