#include "window/WorkerThreadRunner.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include "window/BusyCursor.h"
#include "window/BusyInputFilter.h"

namespace pelmatic {

WorkerThreadRunner::WorkerThreadRunner(QWidget* window, QWidget* letThrough)
    : window_(window), letThrough_(letThrough) {}

void WorkerThreadRunner::endProcessNow() {
    std::fflush(nullptr);
    std::_Exit(0);
}

void WorkerThreadRunner::run(const std::function<void()>& job) {
    BusyInputFilter dropInput(window_, letThrough_);
    BusyCursor cursor;
    running_ = true;
    leaving_ = false;

    std::atomic<bool> done{false};
    std::exception_ptr failure;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        done.store(true, std::memory_order_release);
        // Wakes the waiting loop below; posted to the loop's thread, so it runs there.
        QMetaObject::invokeMethod(
            &loop, [] {}, Qt::QueuedConnection);
    });

    // processEvents rather than exec: an exec'd loop would return at once for good if someone
    // asked the application to quit meanwhile, and the job must still be waited for.
    while (!done.load(std::memory_order_acquire)) loop.processEvents(QEventLoop::WaitForMoreEvents);
    worker.join();
    // The wake-up call may still be queued; the loop it names is about to go.
    QCoreApplication::removePostedEvents(&loop, QEvent::MetaCall);
    running_ = false;
    leaving_ = false;

    if (failure) std::rethrow_exception(failure);
}

void WorkerThreadRunner::leave() {
    if (!running_ || leaving_) return;
    leaving_ = true;
    // The timer goes with the window, should the job return and the window close first; the
    // job it was started for is the one still running only while leaving_ stays set.
    QTimer::singleShot(leaveGrace, window_, [this] {
        if (running_ && leaving_ && programEnd_) programEnd_();
    });
}

}  // namespace pelmatic
