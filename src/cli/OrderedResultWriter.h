#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ProgressLine.h"
#include "ResultFile.h"

namespace pelmatic::cli {

// Puts the batch's result lines into the results file in input order, from any thread: a
// line that arrives before those ahead of it waits, and every line that can go goes out at once
// in one write. It also keeps the window of records between being read and being written, so
// that memory stays bounded whatever the input's length.
class OrderedResultWriter {
  public:
    // firstRecord: the number of the next record to write (records of an earlier run count);
    // window: how many records may be between read and written; failedBefore: failures that an
    // earlier run wrote. onWriteFailure runs once, on the thread that saw the write fail.
    OrderedResultWriter(ResultFile& file, ProgressLine& progress, std::ostream& err,
                        std::size_t firstRecord, std::size_t window, std::size_t failedBefore,
                        std::function<void()> onWriteFailure);

    // The line of one record, and what to tell on standard error when it is written.
    void place(std::size_t record, std::string line, bool failed, std::string message = {});
    // As place, but the line waits for writeReady(): a thread that makes many lines at once
    // writes them in one go rather than one system call each.
    void hold(std::size_t record, std::string line, bool failed);
    void writeReady();

    bool hasRoom(std::size_t record) const;
    // Blocks until record may be read into the window; false once stop() was called.
    bool waitForRoom(std::size_t record);
    void stop();

    // A message on standard error, in place of the progress line.
    void tell(const std::string& message);
    void finishProgress();

    std::size_t nextToWrite() const;
    std::size_t failed() const;
    bool writeFailed() const;
    std::string writeError() const;

  private:
    struct Entry {
        std::string line;
        bool failed = false;
        std::string message;
    };
    void tellLocked(const std::string& message);
    void writeReadyLocked(std::unique_lock<std::mutex>& lock);

    ResultFile& file_;
    ProgressLine& progress_;
    std::ostream& err_;
    const std::size_t window_;
    std::function<void()> onWriteFailure_;

    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::vector<std::optional<Entry>> ring_;  // record % window
    std::size_t nextToWrite_;
    std::size_t failed_;
    bool stopped_ = false;
    bool writeFailed_ = false;
    std::string pendingText_;
};

}  // namespace pelmatic::cli
