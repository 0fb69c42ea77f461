#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace pelmatic::cli {

// Catches Ctrl+C (SIGINT) and SIGTERM while it lives, so that a batch ends in order instead of
// dying with records in flight: the first interrupt sets stopTaking(); abort() follows once
// the grace has passed, or at a second interrupt. Restores the previous handlers at the end.
class InterruptWatch {
  public:
    explicit InterruptWatch(std::chrono::milliseconds grace);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool interrupted() const { return stopTaking_.load(); }
    const std::atomic<bool>& stopTaking() const { return stopTaking_; }
    const std::atomic<bool>& abort() const { return abort_; }
    // An eventfd written each time a flag is set, for a loop that sleeps until it is.
    int changed() const { return changed_; }
    // Stops and aborts at once, as a second interrupt would (the batch cannot go on).
    void abortNow();

  private:
    void watch();

    std::chrono::milliseconds grace_;
    std::atomic<bool> stopTaking_{false};
    std::atomic<bool> abort_{false};
    std::atomic<bool> over_{false};
    int wake_ = -1;  // an eventfd: written by the signal handler and at the end
    int changed_ = -1;
    std::thread watcher_;
};

}  // namespace pelmatic::cli
