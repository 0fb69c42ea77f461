/*
 * Runs one thread that turns finished transfers into result lines and places them with the writer.
 * submit() queues under the mutex and work() swaps the whole queue out, so lines are made without
 * holding it. finish() sets ending_, and work() drains the queue before it returns, so submit()
 * must not follow finish().
 */
#include "ResultLineThread.h"

#include <utility>

namespace pelmatic::cli {

// thread_ is the last member, so the mutex, the queue and ending_ exist before work() starts to
// use them.
ResultLineThread::ResultLineThread(ResultLineMaker& maker, OrderedResultWriter& writer)
    : maker_(maker), writer_(writer), thread_([this] { work(); }) {}

ResultLineThread::~ResultLineThread() { finish(); }

void ResultLineThread::submit(std::size_t record, std::vector<std::string> input,
                              HttpResult&& result) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        // The thread takes everything queued at each wake, so only a queue that was empty can
        // have it asleep.
        wake = tasks_.empty();
        tasks_.push_back({record, std::move(input), std::move(result)});
    }
    if (wake) ready_.notify_one();
}

void ResultLineThread::finish() {
    {
        std::lock_guard lock(mutex_);
        // The destructor's call after an explicit finish() finds the thread already joined.
        if (ending_ && !thread_.joinable()) return;
        ending_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void ResultLineThread::work() {
    std::deque<Task> batch;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return ending_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            batch.swap(tasks_);
        }
        for (Task& task : batch) {
            ResultLine line = maker_.fromTransfer(task.record, task.input, std::move(task.result));
            writer_.place(line.record, std::move(line.line), line.failed);
        }
        batch.clear();
    }
}

}  // namespace pelmatic::cli
