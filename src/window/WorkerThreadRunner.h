#pragma once

#include <chrono>
#include <functional>

#include <QPointer>

class QWidget;

namespace pelmatic {

// Runs one blocking job (the whole verification of an exchange) on a worker thread and returns
// once it has finished, as a plain call would. Meanwhile the caller's thread keeps handling
// events, so the window repaints and the desktop never marks it as not responding; the busy
// cursor shows and the window's input is thrown away, so no second command starts under the
// running one. The job must not touch widgets.
//
// A job may not end when asked (a parse cannot be interrupted). Once the program is to end,
// leave() gives the job a short grace to return and then ends the program with the job still
// running: nothing of it is kept, and nothing waits for it.
class WorkerThreadRunner {
  public:
    // How the program ends with a job left running; the default ends the process at once.
    using ProgramEnd = std::function<void()>;
    static constexpr std::chrono::milliseconds leaveGrace{500};

    // letThrough is the one control that still takes input during the wait (Exit).
    explicit WorkerThreadRunner(QWidget* window, QWidget* letThrough = nullptr);

    // Rethrows, on the calling thread, whatever the job threw.
    void run(const std::function<void()>& job);

    // Called when the program is to end during a job: if the job has not returned within
    // leaveGrace, the program ends through programEnd. Does nothing when no job runs.
    void leave();
    bool running() const { return running_; }

    void setProgramEnd(ProgramEnd programEnd) { programEnd_ = std::move(programEnd); }

    // Flushes the standard streams and ends the process with status 0, running no destructor:
    // the job's thread still uses what they would free.
    static void endProcessNow();

  private:
    QPointer<QWidget> window_;
    QPointer<QWidget> letThrough_;
    ProgramEnd programEnd_ = &WorkerThreadRunner::endProcessNow;
    bool running_ = false;
    bool leaving_ = false;
};

}  // namespace pelmatic
