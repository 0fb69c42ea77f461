#include "InterruptWatch.h"

#include <csignal>

namespace pelmatic::cli {

namespace {

// A lock-free atomic is all a signal handler may touch; a thread turns the count into the
// batch's flags and keeps time for the grace.
std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction previousInt {};
struct sigaction previousTerm {};

extern "C" void onInterrupt(int) { interrupts.fetch_add(1, std::memory_order_relaxed); }

// How often the thread looks: well inside the second the grace allows.
constexpr std::chrono::milliseconds lookInterval{20};

}  // namespace

InterruptWatch::InterruptWatch(std::chrono::milliseconds grace) : grace_(grace) {
    interrupts = 0;
    struct sigaction action {};
    action.sa_handler = &onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
    watcher_ = std::thread([this] { watch(); });
}

InterruptWatch::~InterruptWatch() {
    {
        std::lock_guard lock(mutex_);
        over_ = true;
    }
    ending_.notify_all();
    watcher_.join();
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
}

void InterruptWatch::watch() {
    std::chrono::steady_clock::time_point abortAt{};
    std::unique_lock lock(mutex_);
    while (!over_ && !abort_) {
        // A signal handler may not wake a condition variable, so the count is looked at
        // every interval; the end of the batch wakes the thread at once.
        ending_.wait_for(lock, lookInterval);
        const int count = interrupts.load(std::memory_order_relaxed);
        if (count > 0 && !stopTaking_) {
            abortAt = std::chrono::steady_clock::now() + grace_;
            stopTaking_ = true;
        }
        if (stopTaking_ && (count > 1 || std::chrono::steady_clock::now() >= abortAt))
            abort_ = true;
    }
}

}  // namespace pelmatic::cli
