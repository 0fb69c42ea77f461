#include "window/TaskBarHint.h"

namespace pelmatic {

// A build without X11 support has no way to ask; the window shows in the task bar there.
void requestSkipTaskBar(QWidget*) {}

}  // namespace pelmatic
