#pragma once

class QWidget;

namespace pelmatic {

// Asks the window manager to leave a top-level window out of the task bar. On X11 this is the
// _NET_WM_STATE_SKIP_TASKBAR state, which Qt sets only for tool and utility windows; it must be
// set on the native window before it is mapped, i.e. just before it is shown. On any other
// platform (Wayland, offscreen) there is no such request and nothing happens.
void requestSkipTaskBar(QWidget* window);

}  // namespace pelmatic
