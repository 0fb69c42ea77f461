#pragma once

#include <functional>

#include <QPointer>

class QWidget;

namespace pelmatic {

// Runs one blocking job (the transfer of an exchange) on a worker thread and returns once it has
// finished, as a plain call would. Meanwhile the caller's thread keeps handling events, so the
// window repaints and the desktop never marks it as not responding; the busy cursor shows and
// the window's input is thrown away, so no second command starts under the running one. The
// job must not touch widgets: everything after the transfer runs on the caller's thread again.
class WorkerThreadRunner {
  public:
    // letThrough is the one control that still takes input during the wait (Exit).
    explicit WorkerThreadRunner(QWidget* window, QWidget* letThrough = nullptr);

    // Rethrows, on the calling thread, whatever the job threw.
    void run(const std::function<void()>& job);

  private:
    QPointer<QWidget> window_;
    QPointer<QWidget> letThrough_;
};

}  // namespace pelmatic
