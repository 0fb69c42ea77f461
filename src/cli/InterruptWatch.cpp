#include "InterruptWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <system_error>

namespace pelmatic::cli {

namespace {

// A lock-free atomic and a write to an eventfd are all a signal handler may do; the thread,
// which sleeps on the eventfd, turns the count into the batch's flags and keeps time for the
// grace.
std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);
int interruptedEvent = -1;

struct sigaction previousInt {};
struct sigaction previousTerm {};

// Makes the eventfd readable; one that already is holds the news.
void tell(int event) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(event, &one, sizeof one);
}

extern "C" void onInterrupt(int) {
    const int savedErrno = errno;
    interrupts.fetch_add(1, std::memory_order_relaxed);
    tell(interruptedEvent);
    errno = savedErrno;
}

}  // namespace

InterruptWatch::InterruptWatch(std::chrono::milliseconds grace) : grace_(grace) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    changed_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0 || changed_ < 0) {
        const int error = errno;
        for (const int event : {wake_, changed_})
            if (event >= 0) ::close(event);
        throw std::system_error(error, std::generic_category(), "cannot watch for interrupts");
    }
    interrupts = 0;
    interruptedEvent = wake_;
    struct sigaction action {};
    action.sa_handler = &onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
    watcher_ = std::thread([this] { watch(); });
}

InterruptWatch::~InterruptWatch() {
    over_ = true;
    tell(wake_);
    watcher_.join();
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    interruptedEvent = -1;
    ::close(wake_);
    ::close(changed_);
}

void InterruptWatch::abortNow() {
    stopTaking_ = true;
    abort_ = true;
    tell(changed_);
}

// Sleeps until an interrupt or the end of the batch wakes it, or the grace runs out: no
// wake-up while nothing happens.
void InterruptWatch::watch() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point abortAt{};
    while (!over_ && !abort_) {
        int timeoutMs = -1;
        if (stopTaking_) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(abortAt - Clock::now());
            timeoutMs = static_cast<int>(std::max<long long>(left.count(), 0));
        }
        pollfd watched{wake_, POLLIN, 0};
        ::poll(&watched, 1, timeoutMs);
        std::uint64_t wakes = 0;
        [[maybe_unused]] const ssize_t read = ::read(wake_, &wakes, sizeof wakes);
        const int count = interrupts.load(std::memory_order_relaxed);
        if (count > 0 && !stopTaking_) {
            abortAt = Clock::now() + grace_;
            stopTaking_ = true;
            tell(changed_);
        }
        if (stopTaking_ && !abort_ && (count > 1 || Clock::now() >= abortAt)) {
            abort_ = true;
            tell(changed_);
        }
    }
}

}  // namespace pelmatic::cli
