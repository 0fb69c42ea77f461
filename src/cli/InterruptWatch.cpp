#include "InterruptWatch.h"

#include <fcntl.h>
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

// A lock-free atomic and a write to a pipe are all a signal handler may do; the thread, which
// sleeps on the pipe, turns the count into the batch's flags and keeps time for the grace.
std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);
int wakeWriteEnd = -1;

struct sigaction previousInt {};
struct sigaction previousTerm {};

void wake(int end) {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(end, &byte, 1);
}

extern "C" void onInterrupt(int) {
    const int savedErrno = errno;
    interrupts.fetch_add(1, std::memory_order_relaxed);
    wake(wakeWriteEnd);
    errno = savedErrno;
}

}  // namespace

InterruptWatch::InterruptWatch(std::chrono::milliseconds grace) : grace_(grace) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot watch for interrupts");
    changed_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (changed_ < 0) {
        const int error = errno;
        ::close(wake_[0]);
        ::close(wake_[1]);
        throw std::system_error(error, std::generic_category(), "cannot watch for interrupts");
    }
    interrupts = 0;
    wakeWriteEnd = wake_[1];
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
    wake(wake_[1]);
    watcher_.join();
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    wakeWriteEnd = -1;
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(changed_);
}

namespace {
void tell(int changed) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(changed, &one, sizeof one);
}
}  // namespace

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
        pollfd watched{wake_[0], POLLIN, 0};
        ::poll(&watched, 1, timeoutMs);
        char drained[64];
        while (::read(wake_[0], drained, sizeof drained) > 0) {
        }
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
