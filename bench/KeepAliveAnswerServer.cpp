/*
 * Accepts loopback connections on one thread and gives each a thread of its own, which reads
 * requests in turn and answers them with the response built in the constructor. accept() fills
 * sockets_ and connections_ under mutex_, and the destructor uses both lists to wake and join the
 * threads. Bytes read past one request stay in that connection's buffer and begin the next, so
 * pipelined requests are answered in order.
 */
#include "KeepAliveAnswerServer.h"

#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string_view>

namespace pelmatic::bench {

namespace {

// send may take only part of the bytes, so the view shrinks by what went out until nothing is
// left. MSG_NOSIGNAL turns a closed peer into a false return instead of a SIGPIPE.
bool sendAll(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

// One read, with the time the kernel received its first bytes (SO_TIMESTAMPNS), so that a delay
// counts from the request's arrival and not from when this thread got round to it.
ssize_t receiveStamped(int connection, char* buffer, std::size_t size, timespec& arrival) {
    iovec piece{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(connection, &message, 0);
    if (n <= 0) return n;
    ::clock_gettime(CLOCK_REALTIME, &arrival);
    // The clock reading above stands only when no stamp came with the data; a kernel stamp
    // overwrites it.
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SO_TIMESTAMPNS)
            std::memcpy(&arrival, CMSG_DATA(header), sizeof arrival);
    return n;
}

timespec after(timespec start, std::chrono::milliseconds delay) {
    // With tv_nsec at 900,000,000 and a delay of 250 ms the sum is 1,150,000,000: one second
    // carries over and 150,000,000 remain, as clock_nanosleep refuses a tv_nsec of a full second
    // or more.
    const long long nanoseconds = start.tv_nsec + static_cast<long long>(delay.count()) * 1'000'000;
    start.tv_sec += static_cast<time_t>(nanoseconds / 1'000'000'000);
    start.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    return start;
}

}  // namespace

KeepAliveAnswerServer::KeepAliveAnswerServer(std::string body, std::chrono::milliseconds delay)
    : delay_(delay) {
    response_ = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
    // The listener and response_ must be ready before the thread starts, since the threads read
    // both without a lock.
    listener_ = listenOnLoopback(128, port_);
    acceptor_ = std::thread([this] { accept(); });
}

KeepAliveAnswerServer::~KeepAliveAnswerServer() {
    // Set before the shutdown, so that an accept4 that fails because of it finds the flag and ends
    // the loop.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
        // With the acceptor joined, no socket can be added any more. Shutting each one ends a
        // blocked receive, so its thread leaves serve().
        std::lock_guard lock(mutex_);
        for (const int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
    }
    for (std::thread& connection : connections_) connection.join();
    // Closed only now, so that no number is reused while another thread may still shut it.
    for (const int socket : sockets_) ::close(socket);
    ::close(listener_);
}

std::string KeepAliveAnswerServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/xml.asp";
}

void KeepAliveAnswerServer::accept() {
    while (!stopping_) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (stopping_) return;
            continue;
        }
        const int one = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex_);
        sockets_.push_back(connection);
        connections_.emplace_back([this, connection] { serve(connection); });
    }
}

void KeepAliveAnswerServer::serve(int connection) {
    // A delayed answer leaves on time: the default slack of a sleep is 50 us, and each answer of
    // a connection waits on the one before.
    if (delay_.count() > 0) ::prctl(PR_SET_TIMERSLACK, 1UL);
    const int on = 1;
    ::setsockopt(connection, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    std::string buffer;
    char chunk[16384];
    for (;;) {
        // One request: its head, then as many body bytes as it announces.
        timespec arrival{};
        // Leftover bytes no longer have their stamp, so a pipelined request counts its delay from
        // here, after the previous answer was sent.
        if (!buffer.empty()) ::clock_gettime(CLOCK_REALTIME, &arrival);
        std::size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            timespec received{};
            const ssize_t n = receiveStamped(connection, chunk, sizeof chunk, received);
            if (n <= 0) return;
            // Only the read that brings a request's first bytes sets its arrival; later pieces of
            // the head do not move it.
            if (buffer.empty()) arrival = received;
            buffer.append(chunk, std::size_t(n));
        }
        // A head of 100 bytes that announces 20 gives 100 + 4 + 20 = 124, the 4 being the blank
        // line's \r\n\r\n.
        const std::size_t total = headEnd + 4 + contentLength({buffer.data(), headEnd + 2});
        while (buffer.size() < total) {
            const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, std::size_t(n));
        }
        buffer.erase(0, total);
        if (delay_.count() > 0) {
            // The due time is absolute, so a sleep broken by a signal resumes towards the same
            // moment, and one already past returns at once.
            const timespec due = after(arrival, delay_);
            while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &due, nullptr) == EINTR) {
            }
        }
        if (!sendAll(connection, response_)) return;
        ++served_;
    }
}

}  // namespace pelmatic::bench
