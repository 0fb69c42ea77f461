/*
 * Keeps an epoll set in step with the wishes given to want(), with as few kernel calls as it can.
 * An Entry for each socket records the events the set holds for it, so a wish that matches costs
 * no system call. opened() and closing() reset that record when a connection takes or gives up a
 * number, and wait() removes sockets that turn ready while unwanted.
 */
#include "http/SocketWatch.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace pelmatic {

SocketWatch::SocketWatch() : set_(::epoll_create1(EPOLL_CLOEXEC)) {}

SocketWatch::~SocketWatch() {
    if (set_ >= 0) ::close(set_);
}

SocketWatch::Entry& SocketWatch::entry(int socket) {
    const auto index = static_cast<std::size_t>(socket);
    // The socket number is the index, so socket 9 needs ten entries. Growing may move them all: a
    // reference from here holds only until the next call.
    if (index >= entries_.size()) entries_.resize(index + 1);
    return entries_[index];
}

void SocketWatch::leave(int socket, Entry& e) {
    // A socket already closed has left the set by itself.
    if (e.watching != 0) {
        ::epoll_ctl(set_, EPOLL_CTL_DEL, socket, nullptr);
        ++changes_;
    }
    e.watching = 0;
    e.wanted = false;
}

bool SocketWatch::refuse(Entry& e) {
    e.watching = 0;
    e.wanted = false;
    return false;
}

bool SocketWatch::want(int socket, int wish) {
    if (socket < 0) return false;
    Entry& e = entry(socket);
    if (wish == Remove) {
        // An idle connection waits in the set to be read; one to be written would wake the
        // pool at once.
        if (e.connection && e.watching == EPOLLIN)
            e.wanted = false;
        else
            leave(socket, e);
        return true;
    }
    const std::uint32_t events = ((wish & In) ? EPOLLIN : 0u) | ((wish & Out) ? EPOLLOUT : 0u);
    e.wanted = true;
    if (events == e.watching) return true;
    epoll_event event{};
    event.events = events;
    event.data.fd = socket;
    ++changes_;
    if (e.watching != 0) {
        if (::epoll_ctl(set_, EPOLL_CTL_MOD, socket, &event) == 0) {
            e.watching = events;
            return true;
        }
        // Not in the set any more: closed, and its number given out again.
        if (errno != ENOENT) return refuse(e);
    }
    if (::epoll_ctl(set_, EPOLL_CTL_ADD, socket, &event) != 0) return refuse(e);
    e.watching = events;
    return true;
}

bool SocketWatch::setWake(int wake) {
    if (wake == wake_) return true;
    if (wake_ >= 0) ::epoll_ctl(set_, EPOLL_CTL_DEL, wake_, nullptr);
    wake_ = -1;
    if (wake < 0) return true;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake;
    if (::epoll_ctl(set_, EPOLL_CTL_ADD, wake, &event) != 0) return false;
    wake_ = wake;
    return true;
}

void SocketWatch::opened(int socket) {
    // A new socket is not in the set yet, whatever the number's last owner left in the record.
    if (socket >= 0) entry(socket) = {0, false, true};
}

void SocketWatch::closing(int socket) {
    // The close takes it out of the set.
    if (socket >= 0) entry(socket) = {};
}

int SocketWatch::wait(std::span<epoll_event> ready, int timeoutMs) {
    const int count = ::epoll_wait(set_, ready.data(), static_cast<int>(ready.size()), timeoutMs);
    if (count < 0) return errno == EINTR ? 0 : -1;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const int socket = ready[i].data.fd;
        if (socket == wake_) {
            std::uint64_t writes = 0;
            // The eventfd stays readable until its count is read, so without this each later wait
            // would return at once.
            [[maybe_unused]] const ssize_t read = ::read(wake_, &writes, sizeof writes);
            continue;
        }
        Entry& e = entry(socket);
        if (!e.wanted) {
            leave(socket, e);
            continue;
        }
        // Moves wanted sockets down over dropped ones: with 5, 6 and 7 ready and 6 unwanted, ready
        // begins 5, 7 and the result is 2.
        ready[kept++] = ready[i];
    }
    return kept;
}

}  // namespace pelmatic
