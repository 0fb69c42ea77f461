/*
 * Handles one connection after another on a single thread: wait for a client, read its request,
 * send the response prepared in the constructor, close. The destructor raises stopping_, shuts the
 * listener and joins the thread before it closes the descriptor, so the loop never polls a closed
 * number.
 */
#include "LoopbackAnswerServer.h"

#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace pelmatic::bench {

LoopbackAnswerServer::LoopbackAnswerServer(std::string body) {
    response_ =
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;

    listener_ = listenOnLoopback(64, port_);
    thread_ = std::thread([this] { serve(); });
}

LoopbackAnswerServer::~LoopbackAnswerServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
}

std::string LoopbackAnswerServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/xml.asp";
}

void LoopbackAnswerServer::serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 100 ms limit brings the loop back to stopping_ even when no client comes.
        if (::poll(&waiting, 1, 100) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        const int one = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        answer(connection);
        ::close(connection);
    }
}

void LoopbackAnswerServer::answer(int connection) {
    // Read the head, then as much body as it announces, then send the whole answer at once.
    std::string request;
    char buffer[16384];
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = 0;
    for (;;) {
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        // A client that closes before its request is whole gets no answer and is not counted.
        if (got <= 0) return;
        request.append(buffer, std::size_t(got));
        // wanted is fixed once, when the head is complete: a head of 80 bytes announcing 10 wants
        // 80 + 4 + 10 = 94. Until then each read goes back for more.
        if (headEnd == std::string::npos) {
            headEnd = request.find("\r\n\r\n");
            if (headEnd == std::string::npos) continue;
            wanted = headEnd + 4 + contentLength(std::string_view(request).substr(0, headEnd));
        }
        if (request.size() >= wanted) break;
    }
    std::string_view rest = response_;
    while (!rest.empty()) {
        const ssize_t sent = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        rest.remove_prefix(std::size_t(sent));
    }
    // Counts only answers handed to the socket in full.
    ++served_;
}

}  // namespace pelmatic::bench
