/*
 * Lines enter a ring of window_ slots from any thread and leave for the file in record order. A
 * place() of the record at nextToWrite_, or a writeReady(), drains the unbroken run of filled
 * slots there, which advances nextToWrite_ and wakes readers blocked in waitForRoom(). One mutex
 * guards the ring, the counters, the file and the progress line, so messages and progress never
 * interleave. After a failed append, later lines are dropped and waiters return false.
 */
#include "OrderedResultWriter.h"

namespace pelmatic::cli {

OrderedResultWriter::OrderedResultWriter(ResultFile& file, ProgressLine& progress,
                                         std::ostream& err, std::size_t firstRecord,
                                         std::size_t window, std::size_t failedBefore,
                                         std::function<void()> onWriteFailure)
    : file_(file),
      progress_(progress),
      err_(err),
      window_(window),
      onWriteFailure_(std::move(onWriteFailure)),
      ring_(window),
      nextToWrite_(firstRecord),
      failed_(failedBefore) {}

void OrderedResultWriter::tellLocked(const std::string& message) {
    progress_.clear();
    err_ << message << '\n';
    err_.flush();
}

void OrderedResultWriter::tell(const std::string& message) {
    std::lock_guard lock(mutex_);
    tellLocked(message);
}

void OrderedResultWriter::place(std::size_t record, std::string line, bool failed,
                                std::string message) {
    std::unique_lock lock(mutex_);
    if (writeFailed_) return;
    // The caller must have had room for this record, or it would overwrite an unwritten one: with
    // a window of 4 and nextToWrite_ at 10, records 10 to 13 take slots 2, 3, 0 and 1, while 14
    // would land on 10.
    ring_[record % window_] = Entry{std::move(line), failed, std::move(message)};
    if (record == nextToWrite_) writeReadyLocked(lock);
}

// A held line stays put even when it is the next one due, and placing a later record does not
// release it, so a series of holds must end with writeReady().
void OrderedResultWriter::hold(std::size_t record, std::string line, bool failed) {
    std::lock_guard lock(mutex_);
    if (writeFailed_) return;
    ring_[record % window_] = Entry{std::move(line), failed, {}};
}

void OrderedResultWriter::writeReady() {
    std::unique_lock lock(mutex_);
    if (!writeFailed_) writeReadyLocked(lock);
}

void OrderedResultWriter::writeReadyLocked(std::unique_lock<std::mutex>& lock) {
    // The record the file waits for and every ready one after it go out in one write, so the
    // file only ever gains whole lines.
    pendingText_.clear();
    std::size_t count = 0;
    std::size_t failures = 0;
    std::vector<std::string> messages;
    for (std::size_t at = nextToWrite_; ring_[at % window_]; ++at) {
        Entry& entry = *ring_[at % window_];
        pendingText_ += entry.line;
        if (entry.failed) ++failures;
        if (!entry.message.empty()) messages.push_back(std::move(entry.message));
        ring_[at % window_].reset();
        ++count;
        if (count == window_) break;
    }
    if (count == 0) return;
    if (!file_.append(pendingText_)) {
        writeFailed_ = true;
        room_.notify_all();
        // The mutex is not recursive, so it is released first to let the callback call back into
        // this writer. The callers touch no state after this returns.
        lock.unlock();
        if (onWriteFailure_) onWriteFailure_();
        return;
    }
    nextToWrite_ += count;
    failed_ += failures;
    // Told only once the append has succeeded, so no message speaks of a line that the file
    // refused.
    for (const std::string& message : messages) tellLocked(message);
    progress_.update(nextToWrite_, failed_);
    room_.notify_all();
}

bool OrderedResultWriter::hasRoom(std::size_t record) const {
    std::lock_guard lock(mutex_);
    return record < nextToWrite_ + window_;
}

bool OrderedResultWriter::waitForRoom(std::size_t record) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stopped_ || writeFailed_ || record < nextToWrite_ + window_; });
    return !stopped_ && !writeFailed_;
}

void OrderedResultWriter::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a waiter between its check and its sleep cannot miss the
        // wake-up.
        stopped_ = true;
    }
    room_.notify_all();
}

void OrderedResultWriter::finishProgress() {
    std::lock_guard lock(mutex_);
    progress_.finish(nextToWrite_, failed_);
}

std::size_t OrderedResultWriter::nextToWrite() const {
    std::lock_guard lock(mutex_);
    return nextToWrite_;
}

std::size_t OrderedResultWriter::failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

bool OrderedResultWriter::writeFailed() const {
    std::lock_guard lock(mutex_);
    return writeFailed_;
}

std::string OrderedResultWriter::writeError() const {
    std::lock_guard lock(mutex_);
    return file_.lastError();
}

}  // namespace pelmatic::cli
