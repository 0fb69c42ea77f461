#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace pelmatic::test {

// Holds a test server's answer until the test lets it go, so that a test acts "during the
// wait" by an event it controls rather than by a timer racing the server. The server's thread
// calls hold(); the test sees it arrive (arrived()) and calls release(). Copies share one
// latch, so a server's handler that captures a copy never outlives it.
class AnswerLatch {
  public:
    // On the server's thread: counts the arrival, then waits for release() (or the safety
    // bound, so that a failed test never leaves a server thread behind). Returns whether it
    // was released.
    bool hold(std::chrono::seconds safety = std::chrono::seconds(60)) const {
        std::unique_lock lock(state_->mutex);
        ++state_->arrived;
        state_->changed.notify_all();
        return state_->changed.wait_for(lock, safety, [this] { return state_->released; });
    }

    void release() const {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

    std::size_t arrived() const {
        std::lock_guard lock(state_->mutex);
        return state_->arrived;
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t arrived = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace pelmatic::test
