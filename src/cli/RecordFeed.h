#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BatchColumns.h"
#include "CsvRecordReader.h"
#include "OrderedResultWriter.h"
#include "http/HttpTransferPool.h"

namespace pelmatic::cli {

// Reads the batch's records and composes their requests on a thread of its own, ahead of the
// transfers, within the writer's window. A malformed row goes straight to the writer as
// failed. The threads that drive the transfers take the jobs with next().
class RecordFeed {
  public:
    RecordFeed(CsvRecordReader& reader, const BatchColumns& columns, std::string url,
               std::string inputName, std::size_t firstRecord, OrderedResultWriter& writer,
               std::size_t window, std::size_t jobs, const std::atomic<bool>& stopTaking);
    ~RecordFeed();
    RecordFeed(const RecordFeed&) = delete;
    RecordFeed& operator=(const RecordFeed&) = delete;

    // The next job; nothing when the input has ended, or when the window is full (the caller
    // lets the transfers under way finish, and asks again).
    std::optional<HttpJob> next();
    // The input's columns of a record whose job was taken, handed over once.
    std::vector<std::string> takeInput(std::size_t record);

    // Every record was read and every job taken.
    bool ended() const;
    // The number after the last record read.
    std::size_t recordsRead() const;
    bool readFailed() const;
    void stop();

  private:
    void run();

    CsvRecordReader& reader_;
    const BatchColumns& columns_;
    const std::string url_;
    const std::string inputName_;
    OrderedResultWriter& writer_;
    const std::size_t window_;
    const std::atomic<bool>& stopTaking_;
    const std::size_t readyAhead_;  // jobs composed ahead of the transfers, at most

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<HttpJob> ready_;
    std::vector<std::vector<std::string>> inputs_;  // record % window
    std::size_t nextRecord_;
    bool inputEnded_ = false;
    bool waitingForRoom_ = false;
    bool stopping_ = false;
    bool readFailed_ = false;
    bool finished_ = false;  // the thread has ended
    std::thread thread_;
};

}  // namespace pelmatic::cli
