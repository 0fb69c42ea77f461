#include "AnswerLineWorker.h"

#include <algorithm>
#include <utility>

#include <time.h>

namespace pelmatic::cli {

namespace {
// How long an answer may wait to be handed over when too few come to make a group (a service
// that answers seldom, the last records of a batch).
constexpr std::chrono::milliseconds longestWait{50};
// How often the calling thread's processor time is looked at (a system call).
constexpr std::chrono::milliseconds busyLookInterval{10};

// The least an answer counts for in the backlog.
constexpr std::size_t leastAnswerBytes = 1024;
}  // namespace

AnswerLineWorker::AnswerLineWorker(ResultLineMaker& lines, OrderedResultWriter& writer,
                                   std::size_t backlogBytes, std::function<void()> onFailure,
                                   double inlineBelow)
    : lines_(lines),
      writer_(writer),
      backlogBytes_(std::max(backlogBytes, leastAnswerBytes)),
      groupBytes_(backlogBytes_ / 4),
      inlineBelow_(inlineBelow),
      onFailure_(std::move(onFailure)),
      thread_([this] { work(); }) {}

AnswerLineWorker::~AnswerLineWorker() { endThread(); }

void AnswerLineWorker::endThread() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    handedOver_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void AnswerLineWorker::add(std::size_t record, std::vector<std::string> input,
                           HttpResult&& result) {
    Answer answer{record, std::move(input), std::move(result)};
    const std::size_t bytes = bytesOf(answer);
    std::unique_lock lock(mutex_);
    if (queuedBytes_ >= backlogBytes_) {
        wakeLocked();
        taken_.wait(lock, [&] { return queuedBytes_ < backlogBytes_; });
    }
    if (queue_.empty()) queuedSince_ = std::chrono::steady_clock::now();
    queue_.push_back(std::move(answer));
    queuedBytes_ += bytes;
}

std::size_t AnswerLineWorker::bytesOf(const Answer& answer) {
    const HttpResult& result = answer.result;
    std::size_t bytes = result.url.size() + result.requestHeaderBlock.size() +
                        result.response.headerBlock.size() + result.response.rawBody.size() +
                        result.response.decoded.text.size();
    for (const std::string& field : answer.input) bytes += field.size();
    return std::max(bytes, leastAnswerBytes);
}

bool AnswerLineWorker::callerMostlyIdle() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lookedAt_ < busyLookInterval) return callerIdle_;
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    const auto used = std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
    callerIdle_ = std::chrono::duration<double>(used - callerTimeAtLook_).count() <
                  inlineBelow_ * std::chrono::duration<double>(now - lookedAt_).count();
    callerTimeAtLook_ = used;
    lookedAt_ = now;
    return callerIdle_;
}

std::chrono::steady_clock::time_point AnswerLineWorker::handOver() {
    const bool callerIdle = callerMostlyIdle();
    std::unique_lock lock(mutex_);
    if (callerIdle && !working_ && !queue_.empty() && !failure_) {
        std::vector<Answer> taken;
        takeQueueLocked(taken);
        lock.unlock();
        makeLines(taken);
        lock.lock();
        working_ = false;
        taken_.notify_all();
    } else if (queuedBytes_ >= groupBytes_ ||
               std::chrono::steady_clock::now() - queuedSince_ >= longestWait) {
        wakeLocked();
        return std::chrono::steady_clock::time_point::max();
    }
    // Answers handed over are the thread's; those left queued are due when they have waited
    // long enough.
    return queue_.empty() || handed_ ? std::chrono::steady_clock::time_point::max()
                                     : queuedSince_ + longestWait;
}

void AnswerLineWorker::takeQueueLocked(std::vector<Answer>& taken) {
    taken.swap(queue_);
    queuedBytes_ = 0;
    handed_ = false;
    working_ = true;
}

void AnswerLineWorker::makeLines(std::vector<Answer>& taken) {
    for (Answer& answer : taken) {
        if (failure_) break;
        try {
            ResultLine line =
                lines_.fromTransfer(answer.record, answer.input, std::move(answer.result));
            writer_.hold(line.record, std::move(line.line), line.failed);
        } catch (...) {
            failure_ = std::current_exception();
            if (onFailure_) onFailure_();
        }
    }
    // The lines of all the answers taken go out together.
    writer_.writeReady();
    taken.clear();
}

void AnswerLineWorker::wakeLocked() {
    if (queue_.empty()) return;
    handed_ = true;
    // A thread at work looks at the queue before it sleeps again.
    if (!working_) handedOver_.notify_one();
}

void AnswerLineWorker::work() {
    std::vector<Answer> taken;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Only what was handed over, never answers that a wake-up of its own (or its start)
        // happens to find queued: those are the caller's to group. One thread at a time makes
        // lines: those the caller makes are waited for.
        handedOver_.wait(lock,
                         [&] { return (handed_ && !queue_.empty() && !working_) || ending_; });
        if (working_) {
            taken_.wait(lock, [&] { return !working_; });
            continue;
        }
        if (queue_.empty()) return;
        takeQueueLocked(taken);
        lock.unlock();
        taken_.notify_all();
        makeLines(taken);
        lock.lock();
        working_ = false;
        taken_.notify_all();
    }
}

void AnswerLineWorker::waitIdle() {
    std::unique_lock lock(mutex_);
    wakeLocked();
    taken_.wait(lock, [&] { return queue_.empty() && !working_; });
}

void AnswerLineWorker::finish() {
    endThread();
    // Read only once the thread has ended.
    if (failure_) std::rethrow_exception(failure_);
}

}  // namespace pelmatic::cli
