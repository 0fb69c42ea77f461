#include "InterruptWatch.h"

#include <csignal>

#include <atomic>

namespace pelmatic::cli {

namespace {

// A lock-free atomic is what a signal handler may touch.
std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction previousInt {};
struct sigaction previousTerm {};

extern "C" void onInterrupt(int) { interrupts.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

InterruptWatch::InterruptWatch() {
    interrupts = 0;
    struct sigaction action {};
    action.sa_handler = &onInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking call returns early, and the loop looks at the count.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
}

InterruptWatch::~InterruptWatch() {
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
}

int InterruptWatch::count() const { return interrupts.load(std::memory_order_relaxed); }

}  // namespace pelmatic::cli
