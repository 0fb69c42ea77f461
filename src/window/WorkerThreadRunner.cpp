#include "window/WorkerThreadRunner.h"

#include <atomic>
#include <exception>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QWidget>

#include "window/BusyCursor.h"
#include "window/BusyInputFilter.h"

namespace pelmatic {

WorkerThreadRunner::WorkerThreadRunner(QWidget* window, QWidget* letThrough)
    : window_(window), letThrough_(letThrough) {}

void WorkerThreadRunner::run(const std::function<void()>& job) {
    BusyInputFilter dropInput(window_, letThrough_);
    BusyCursor cursor;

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

    if (failure) std::rethrow_exception(failure);
}

}  // namespace pelmatic
