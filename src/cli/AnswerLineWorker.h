#pragma once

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
// What add() queues is handed over by handOver(), once for all the transfers that ended
// together, which spares a wake-up for most answers; a full backlog (at most `backlog` wait)
// is handed over at once, and add() then blocks until the thread has taken it, so the
// answers held stay bounded by the jobs.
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
    // Wakes the thread for what add() queued, unless it is at work and will see it anyway.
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
    std::function<void()> onFailure_;

    std::mutex mutex_;
    std::condition_variable handedOver_;  // wakes the worker
    std::condition_variable taken_;       // wakes add() and waitIdle()
    std::vector<Answer> queue_;
    bool working_ = false;
    bool ending_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace pelmatic::cli
