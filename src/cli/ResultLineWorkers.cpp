/*
 * Spreads the making of result lines over several threads that take tasks one at a time from a
 * shared queue. mutex_ guards the queue, pending_ and stopping_, and is released while a line is
 * made and placed, so lines can reach the writer in another order than they were submitted. The
 * destructor lets the workers empty the queue before it joins them.
 */
#include "ResultLineWorkers.h"

#include <chrono>

namespace pelmatic::cli {

namespace {
// Compared for equality, so a growing queue wakes one worker as it reaches 16 and none at 17.
constexpr std::size_t wakeAtBacklog = 16;
constexpr std::chrono::milliseconds lookInterval{1};
}  // namespace

ResultLineWorkers::ResultLineWorkers(std::size_t threads, const BatchColumns& columns,
                                     const std::string& url, OrderedResultWriter& writer)
    : writer_(writer) {
    for (std::size_t i = 0; i < threads; ++i) {
        // Each worker has its own maker because fromTransfer() reuses buffers; the unique_ptr
        // keeps its address fixed while makers_ grows.
        makers_.push_back(std::make_unique<ResultLineMaker>(columns, url));
        threads_.emplace_back([this, maker = makers_.back().get()] { work(*maker); });
    }
}

ResultLineWorkers::~ResultLineWorkers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    taskReady_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void ResultLineWorkers::submit(std::size_t record, std::vector<std::string> input,
                               HttpResult result) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back({record, std::move(input), std::move(result)});
        ++pending_;
        // Waking a worker costs the transfers' thread a system call and often its processor;
        // an idle worker looks by itself every millisecond, so only a backlog wakes one.
        wake = tasks_.size() == wakeAtBacklog;
    }
    if (wake) taskReady_.notify_one();
}

void ResultLineWorkers::waitAll() {
    std::unique_lock lock(mutex_);
    allDone_.wait(lock, [&] { return pending_ == 0; });
}

void ResultLineWorkers::work(ResultLineMaker& maker) {
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!stopping_ && tasks_.empty()) taskReady_.wait_for(lock, lookInterval);
        if (tasks_.empty()) return;
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        ResultLine line = maker.fromTransfer(task.record, task.input, std::move(task.result));
        task = {};
        writer_.place(line.record, std::move(line.line), line.failed);
        lock.lock();
        // Counted down only after place(), so waitAll() cannot return while a worker still holds a
        // line.
        if (--pending_ == 0) allDone_.notify_all();
    }
}

}  // namespace pelmatic::cli
