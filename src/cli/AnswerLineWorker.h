#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OrderedResultWriter.h"
#include "ResultLineMaker.h"
#include "http/HttpTransferPool.h"

namespace pelmatic::cli {

// Turns the batch's finished transfers into result lines on a thread of its own: parsing the
// answers and making the lines runs beside the transfers, so that the thread that drives them
// is back at the network at once. Sleeps on a condition variable while nothing is handed over.
// What add() queues is handed over by handOver() in groups of a quarter of the backlog, or
// once the first of them has waited `longestWait`: each wake-up of the thread costs both
// threads a switch of the processor, and 64 jobs against a slow service made one for nearly
// every answer. A full backlog (at most `backlog` wait) is handed over at once, and add() then
// blocks until the thread has taken it, so the answers held stay bounded by the jobs.
class AnswerLineWorker {
  public:
    // lines: used by this worker alone for fromTransfer. onFailure runs on the worker's thread
    // when making a line threw; the rest handed over is then dropped.
    AnswerLineWorker(ResultLineMaker& lines, OrderedResultWriter& writer, std::size_t backlog,
                     std::function<void()> onFailure);
    ~AnswerLineWorker();
    AnswerLineWorker(const AnswerLineWorker&) = delete;
    AnswerLineWorker& operator=(const AnswerLineWorker&) = delete;

    void add(std::size_t record, std::vector<std::string> input, HttpResult&& result);
    // Wakes the thread for what add() queued, once there is a group of it or it has waited
    // long enough, unless the thread is at work and will see it anyway.
    void handOver();
    // Blocks until every transfer handed over has its line placed.
    void waitIdle();
    // Places what is left, ends the thread and rethrows what making a line threw.
    void finish();

  private:
    struct Answer {
        std::size_t record;
        std::vector<std::string> input;
        HttpResult result;
    };
    void work();
    void wakeLocked();
    // Lets the thread place what is left, then joins it.
    void endThread();

    ResultLineMaker& lines_;
    OrderedResultWriter& writer_;
    const std::size_t backlog_;
    const std::size_t group_;
    std::function<void()> onFailure_;

    std::mutex mutex_;
    std::condition_variable handedOver_;  // wakes the worker
    std::condition_variable taken_;       // wakes add() and waitIdle()
    std::vector<Answer> queue_;
    std::chrono::steady_clock::time_point queuedSince_{};  // of the first answer queued
    bool working_ = false;
    bool ending_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace pelmatic::cli
