#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OrderedResultWriter.h"
#include "ResultLineMaker.h"
#include "http/HttpTransferPool.h"

namespace pelmatic::cli {

// Makes the result lines of finished transfers on a thread of its own and hands them to the
// writer, so that the thread driving the transfers only drives them: against a service that
// answers at once, reading the answers on that thread held the batch to 0.6 of what the
// transfers alone reach. It sleeps while there is nothing to do; it wakes only for work.
class ResultLineThread {
  public:
    ResultLineThread(ResultLineMaker& maker, OrderedResultWriter& writer);
    // Makes the lines of everything submitted, then ends.
    ~ResultLineThread();
    ResultLineThread(const ResultLineThread&) = delete;
    ResultLineThread& operator=(const ResultLineThread&) = delete;

    void submit(std::size_t record, std::vector<std::string> input, HttpResult&& result);
    // Returns once every line submitted has gone to the writer.
    void finish();

  private:
    struct Task {
        std::size_t record;
        std::vector<std::string> input;
        HttpResult result;
    };
    void work();

    ResultLineMaker& maker_;
    OrderedResultWriter& writer_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> tasks_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace pelmatic::cli
