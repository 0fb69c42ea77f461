#include "RecordFeed.h"

#include <algorithm>
#include <chrono>

#include "ResultLineMaker.h"
#include "request/RequestComposer.h"

namespace pelmatic::cli {

RecordFeed::RecordFeed(CsvRecordReader& reader, const BatchColumns& columns, std::string url,
                       std::string inputName, std::size_t firstRecord, OrderedResultWriter& writer,
                       std::size_t window, std::size_t jobs, const std::atomic<bool>& stopTaking)
    : reader_(reader),
      columns_(columns),
      url_(std::move(url)),
      inputName_(std::move(inputName)),
      writer_(writer),
      window_(window),
      stopTaking_(stopTaking),
      readyAhead_(std::max<std::size_t>(16 * jobs, 256)),
      inputs_(window),
      nextRecord_(firstRecord) {
    thread_ = std::thread([this] { run(); });
}

RecordFeed::~RecordFeed() {
    stop();
    thread_.join();
}

void RecordFeed::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    writer_.stop();
}

void RecordFeed::run() {
    const ResultLineMaker lines(columns_, url_);
    for (;;) {
        if (stopTaking_.load()) break;
        std::optional<CsvRecord> record = reader_.next();
        std::unique_lock lock(mutex_);
        if (stopping_) break;
        if (!record) {
            inputEnded_ = true;
            readFailed_ = reader_.readFailed();
            break;
        }
        const std::size_t number = nextRecord_++;
        if (!writer_.hasRoom(number)) {
            waitingForRoom_ = true;
            changed_.notify_all();
            lock.unlock();
            const bool room = writer_.waitForRoom(number);
            lock.lock();
            waitingForRoom_ = false;
            if (!room || stopping_) break;
        }
        lock.unlock();

        std::string problem = record->problem;
        if (problem.empty() && record->fields.size() != columns_.inputWidth())
            problem = std::to_string(record->fields.size()) + " fields where the header has " +
                      std::to_string(columns_.inputWidth());
        if (!problem.empty()) {
            const std::string message =
                "line " + std::to_string(record->line) + ": " + problem + "; nothing was sent";
            writer_.place(number, lines.failedLine(record->fields, malformedRowOutcome, message),
                          true, inputName_ + " " + message);
            continue;
        }
        // The composer leaves out what XML cannot carry: every request it writes is well-formed.
        HttpJob job{number, url_, CreateSendingXML(columns_.record(record->fields)), false};
        lock.lock();
        // Enough jobs ahead keep every transfer fed; more would only hold memory. Once full,
        // the feed waits until half are taken, so that it is woken once in many jobs.
        if (ready_.size() >= readyAhead_)
            changed_.wait(lock, [&] { return stopping_ || ready_.size() <= readyAhead_ / 2; });
        if (stopping_) break;
        inputs_[number % window_] = std::move(record->fields);
        // Only a queue that was empty can have the transfers' thread waiting on it.
        const bool wakeTransfers = ready_.empty();
        ready_.push_back(std::move(job));
        lock.unlock();
        if (wakeTransfers) changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
}

std::optional<HttpJob> RecordFeed::next() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!ready_.empty()) {
            HttpJob job = std::move(ready_.front());
            ready_.pop_front();
            const bool wakeFeed = ready_.size() == readyAhead_ / 2;
            lock.unlock();
            if (wakeFeed) changed_.notify_all();
            return job;
        }
        if (inputEnded_ || finished_ || stopping_ || waitingForRoom_) return std::nullopt;
        // The feed is reading; in a steady batch it is well ahead and this never waits.
        changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
}

// No lock: the feed wrote this slot before it queued the record's job under the lock that
// next() took, and it writes the slot again only once the record is written, after this.
std::vector<std::string> RecordFeed::takeInput(std::size_t record) {
    return std::move(inputs_[record % window_]);
}

bool RecordFeed::ended() const {
    std::lock_guard lock(mutex_);
    return inputEnded_ && ready_.empty();
}

std::size_t RecordFeed::recordsRead() const {
    std::lock_guard lock(mutex_);
    return nextRecord_;
}

bool RecordFeed::readFailed() const {
    std::lock_guard lock(mutex_);
    return readFailed_;
}

}  // namespace pelmatic::cli
