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

// Turns the batch's finished transfers into result lines. While the thread that drives the
// transfers is mostly idle (a service that takes its time), that thread makes them itself when
// it hands them over. Once it is busy (a service that answers at once), they are made on a
// thread of their own, so that the driving thread is back at the network at once. That thread
// sleeps on a condition variable while nothing is handed over. What add() queues is handed
// over by handOver() in groups of a quarter of the backlog's bytes, or once the first of them
// has waited `longestWait`: each wake-up of the thread costs both threads a switch of the
// processor, and a backlog counted in answers (one a job) made one for every other answer
// when they came at once. A full backlog (answers of at least `backlogBytes` wait) is handed
// over at once, and add() then blocks until the thread has taken it, so the answers held stay
// bounded in memory however small or large they are.
class AnswerLineWorker {
  public:
    // lines: used by this worker alone for fromTransfer. onFailure runs on the thread that made
    // the line when making it threw; the rest handed over is then dropped. The caller makes
    // the lines itself while its share of busy time is below inlineBelow (2 always, 0 never).
    AnswerLineWorker(ResultLineMaker& lines, OrderedResultWriter& writer, std::size_t backlogBytes,
                     std::function<void()> onFailure, double inlineBelow = 0.5);
    ~AnswerLineWorker();
    AnswerLineWorker(const AnswerLineWorker&) = delete;
    AnswerLineWorker& operator=(const AnswerLineWorker&) = delete;

    void add(std::size_t record, std::vector<std::string> input, HttpResult&& result);
    // Makes the lines of what add() queued on the calling thread while it is mostly idle: a
    // wake-up of the other thread and the answers' trip to another processor cost more than
    // the lines. Otherwise wakes the thread for them, once there is a group of them or the
    // first has waited long enough, unless the thread is at work and will see them anyway.
    // Returns when it is to be called again at the latest: when the first of the answers left
    // queued will have waited long enough (time_point::max() when none is).
    std::chrono::steady_clock::time_point handOver();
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
    // What an answer holds in memory, counted as at least a kibibyte: one that failed holds
    // little text but its parts all the same.
    static std::size_t bytesOf(const Answer& answer);
    void work();
    // Moves the queue into taken (empty) for the calling thread, which is then the one at work.
    void takeQueueLocked(std::vector<Answer>& taken);
    // Makes and places the lines of taken, on whichever thread set working_.
    void makeLines(std::vector<Answer>& taken);
    // Whether the thread that hands over has lately been busy less than inlineBelow_ of the
    // time.
    bool callerMostlyIdle();
    void wakeLocked();
    // Lets the thread place what is left, then joins it.
    void endThread();

    ResultLineMaker& lines_;
    OrderedResultWriter& writer_;
    const std::size_t backlogBytes_;
    const std::size_t groupBytes_;
    const double inlineBelow_;
    std::function<void()> onFailure_;

    std::mutex mutex_;
    std::condition_variable handedOver_;  // wakes the worker
    std::condition_variable taken_;       // wakes add() and waitIdle()
    std::vector<Answer> queue_;
    std::size_t queuedBytes_ = 0;
    std::chrono::steady_clock::time_point queuedSince_{};  // of the first answer queued
    // The calling thread's processor time and the clock when callerMostlyIdle last looked.
    std::chrono::nanoseconds callerTimeAtLook_{};
    std::chrono::steady_clock::time_point lookedAt_{};
    bool callerIdle_ = false;
    bool handed_ = false;  // the queue is handed over to the thread
    bool working_ = false;
    bool ending_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace pelmatic::cli
