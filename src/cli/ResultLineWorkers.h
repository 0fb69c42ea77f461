#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OrderedResultWriter.h"
#include "ResultLineMaker.h"

namespace pelmatic::cli {

// Makes the results file's lines for finished transfers on threads of their own and hands them
// to the writer, so that the threads that drive the transfers only move bytes: reading an
// answer costs about as much as its transfer.
class ResultLineWorkers {
  public:
    ResultLineWorkers(std::size_t threads, const BatchColumns& columns, const std::string& url,
                      OrderedResultWriter& writer);
    ~ResultLineWorkers();
    ResultLineWorkers(const ResultLineWorkers&) = delete;
    ResultLineWorkers& operator=(const ResultLineWorkers&) = delete;

    // Queues a finished transfer.
    void submit(std::size_t record, std::vector<std::string> input, HttpResult result);
    // Waits until every task submitted has reached the writer.
    void waitAll();

  private:
    struct Task {
        std::size_t record;
        std::vector<std::string> input;
        HttpResult result;
    };
    void work(ResultLineMaker& maker);

    OrderedResultWriter& writer_;
    std::mutex mutex_;
    std::condition_variable taskReady_;
    std::condition_variable allDone_;
    std::deque<Task> tasks_;
    std::size_t pending_ = 0;  // submitted and not yet written
    bool stopping_ = false;
    std::vector<std::unique_ptr<ResultLineMaker>> makers_;
    std::vector<std::thread> threads_;
};

}  // namespace pelmatic::cli
