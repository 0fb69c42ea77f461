#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace pelmatic::test {

// Holds a test server's answer until the test lets it go, so that a test acts "during the
// wait" by an event it controls rather than by a timer racing the server. The server's thread
// calls hold(); the test sees it arrive (arrived()) and calls release().
class AnswerLatch {
  public:
    // On the server's thread: counts the arrival, then waits for release() (or the safety
    // bound, so that a failed test never leaves a server thread behind). Returns whether it
    // was released.
    bool hold(std::chrono::seconds safety = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        return changed_.wait_for(lock, safety, [this] { return released_; });
    }

    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    std::size_t arrived() const {
        std::lock_guard lock(mutex_);
        return arrived_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t arrived_ = 0;
    bool released_ = false;
};

}  // namespace pelmatic::test
