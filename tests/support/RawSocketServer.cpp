/*
 * Plays one chosen fault against HTTP clients over plain sockets. The constructor opens the
 * listener, sets the deadline and starts a thread that takes one client at a time, reads its
 * request and sends the faulty answer. Waits for input are cut into short polls, so that the stop
 * flag and the deadline are soon noticed. The bytes received are shared with the test's thread
 * under a mutex, the flag and the connection count as atomics. The destructor joins the thread
 * before it closes the listener.
 */
#include "RawSocketServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "LoopbackSocket.h"
#include "ProxyEnvironment.h"

namespace pelmatic::test {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int pollSliceMs = 20;  // how often every wait looks at the stop flag

// Chunk sizes are written in hexadecimal: the 48 bytes of bodyStart() are announced as 30.
std::string toHex(std::size_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%zx", value);
    return buffer;
}

// extraHeaders must be whole lines, each with its own CRLF, because the CRLF added here is the
// empty line that ends the head.
std::string headBlock(std::string_view extraHeaders) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n" +
           std::string(extraHeaders) + "\r\n";
}

std::string contentLength(std::size_t length) {
    return "Content-Length: " + std::to_string(length) + "\r\n";
}

// The Content-Length of a request head, or 0.
std::size_t requestBodyLength(std::string_view head) {
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The CRLF in front keeps the name from matching in the middle of another header. The pattern
    // is 17 characters long, so the number is read from at + 17; strtoull skips the spaces before
    // it and stops at the first non-digit.
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return static_cast<std::size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
}

// Whether the listener's accept queue is full, as the kernel counts it: for a listening socket
// TCP_INFO reports the queue's length in tcpi_unacked and its limit in tcpi_sacked.
bool acceptQueueFull(int listener) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
    // Strictly greater, because Linux lets the queue hold one connection more than its limit: with
    // backlog 0, an empty queue gives 0 > 0 and is not full, one waiting connection gives 1 > 0
    // and is.
    return info.tcpi_unacked > info.tcpi_sacked;
}

// Fills the accept queue of a listener with backlog 0 with connections that are never
// accepted, so that a client's connect then never completes. Asks the kernel rather than
// guessing from how long a connect takes, which a loaded machine stretches. Bounded to a few
// connections and a few seconds.
std::vector<int> fillAcceptQueue(int listener, int port) {
    std::vector<int> fillers;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto deadline = Clock::now() + milliseconds(5000);
    for (int attempt = 0; attempt < 8 && !acceptQueueFull(listener); ++attempt) {
        // Non-blocking, so that a connect the full queue leaves pending returns EINPROGRESS
        // instead of holding up the constructor.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        fillers.push_back(fd);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
            errno != EINPROGRESS)
            break;
        // A connection counts only once its handshake is done. The wait ends when the queue is
        // full, when this socket has an outcome, or at the deadline shared by all attempts.
        while (!acceptQueueFull(listener) && Clock::now() < deadline) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, pollSliceMs) > 0) break;  // this one is queued; is the queue full?
        }
    }
    if (!acceptQueueFull(listener))
        throw std::runtime_error("the raw test server could not fill its accept queue");
    return fillers;
}

}  // namespace

const std::string& RawSocketServer::bodyStart() {
    static const std::string body = "<Answer><Status>partial answer</Status></Answer>";
    return body;
}

RawSocketServer::RawSocketServer(RawFault fault, RawServerOptions options)
    : fault_(fault), options_(options) {
    keepProxiesAway();
    listener_ = openLoopbackSocket(port_);
    // With a backlog of 0 a single filler is enough to fill the queue; the other faults need room
    // for clients that connect while one is being served.
    const int backlog = fault_ == RawFault::NeverAccept ? 0 : 8;
    if (listen(listener_, backlog) != 0) {
        closeSocket(listener_);
        throw std::runtime_error("the raw test server could not listen");
    }
    if (fault_ == RawFault::NeverAccept) fillers_ = fillAcceptQueue(listener_, port_);
    // Set after the filling, so the time spent on that does not shorten the lifetime.
    deadline_ = Clock::now() + options_.lifetime;
    // Started last: run() reads the listener and the deadline without a lock, so both must be
    // final by now.
    thread_ = std::thread([this] { run(); });
}

RawSocketServer::~RawSocketServer() {
    stop_ = true;
    // Joined before anything is closed, or the thread could poll a descriptor number that has
    // since been given to something else.
    if (thread_.joinable()) thread_.join();
    for (int& filler : fillers_) closeSocket(filler);
    closeSocket(listener_);
}

std::string RawSocketServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string RawSocketServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool RawSocketServer::stopping() const { return stop_ || Clock::now() >= deadline_; }

void RawSocketServer::run() {
    while (!stopping()) {
        // The thread only waits here. Accepting even one filler would free a place in the queue
        // and let a client's connect complete.
        if (fault_ == RawFault::NeverAccept) {
            std::this_thread::sleep_for(milliseconds(pollSliceMs));
            continue;
        }
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, pollSliceMs) <= 0) continue;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Counted before the request is read, so a client that connects and sends nothing still
        // shows in connectionCount().
        ++connections_;
        serve(client);
        close(client);
    }
}

// Collects the request until it holds needed bytes. That starts as npos, which no size reaches,
// and becomes a real number once the empty line is found: a head of 60 bytes with a Content-Length
// of 10 needs 60 + 4 + 10 = 74, or 64 with headOnly. False means that the client closed, or the
// server is stopping, before the request was complete.
bool RawSocketServer::readRequest(int client, bool headOnly) {
    std::string request;
    std::size_t needed = std::string::npos;
    char buffer[16384];
    while (!stopping() && request.size() < needed) {
        pollfd p{client, POLLIN, 0};
        if (poll(&p, 1, pollSliceMs) <= 0) continue;
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        request.append(buffer, static_cast<std::size_t>(got));
        {
            // Recorded as it arrives, so a request that is cut off can still be seen through
            // received().
            std::lock_guard lock(mutex_);
            received_.append(buffer, static_cast<std::size_t>(got));
        }
        if (needed == std::string::npos) {
            const std::size_t headEnd = request.find("\r\n\r\n");
            if (headEnd != std::string::npos)
                needed =
                    headEnd + 4 +
                    (headOnly ? 0
                              : requestBodyLength(std::string_view(request).substr(0, headEnd)));
        }
    }
    return request.size() >= needed;
}

bool RawSocketServer::sendAll(int client, std::string_view bytes) {
    while (!bytes.empty() && !stopping()) {
        // send() may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, writing to
        // a client that has hung up would raise SIGPIPE and end the test process.
        const ssize_t sent = send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return bytes.empty();
}

// Serves as a pause that notices a hang-up: true when the client closed or reset the connection,
// false when the limit passed or the server is stopping. Data that arrives meanwhile is read and
// dropped, which keeps the receive queue from turning a later close() into a reset.
bool RawSocketServer::waitWhileOpen(int client, milliseconds limit) {
    const auto until = Clock::now() + limit;
    char buffer[4096];
    while (!stopping() && Clock::now() < until) {
        pollfd p{client, POLLIN, 0};
        if (poll(&p, 1, pollSliceMs) <= 0) continue;
        if (recv(client, buffer, sizeof buffer, 0) <= 0) return true;  // the client is gone
    }
    return false;
}

void RawSocketServer::serve(int client) {
    // EarlyAnswer goes on after the head alone; the other faults wait for the request's body too.
    // An incomplete request gets no answer.
    if (!readRequest(client, fault_ == RawFault::EarlyAnswer)) return;
    const std::string& body = bodyStart();
    // Ends the answer with a FIN once the client has had time to read it; an immediate close()
    // with unread bytes in the queue would turn into a reset.
    const auto finish = [&] {
        shutdown(client, SHUT_WR);
        waitWhileOpen(client, milliseconds(2000));
    };

    switch (fault_) {
        case RawFault::CloseBeforeAnswer:
            finish();
            break;
        case RawFault::ResetMidBody: {
            // Announces 1048 bytes and sends 48, so the client is still waiting for 1000 when the
            // connection breaks.
            sendAll(client, headBlock(contentLength(body.size() + 1000)) + body);
            std::this_thread::sleep_for(milliseconds(50));  // so the client is mid-body
            // Lingering switched on with a time of zero makes close() abort the connection instead
            // of ending it with a FIN.
            const linger abort{1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            break;  // the caller's close() now sends the reset
        }
        case RawFault::ShortBody:
            sendAll(client, headBlock(contentLength(body.size() + 1000)) + body);
            finish();
            break;
        case RawFault::BrokenChunked:
            // The first chunk is well formed and holds a complete document; only the next size
            // line, xyz, breaks the framing. A client has therefore already decoded plausible text
            // when the error comes.
            sendAll(client, headBlock("Transfer-Encoding: chunked\r\n") + toHex(body.size()) +
                                "\r\n" + body + "\r\nxyz\r\n<more/>\r\n0\r\n\r\n");
            finish();
            break;
        case RawFault::ChunkedWithoutLastChunk:
            // Lacks nothing but the closing 0 chunk, the only sign by which a client can tell this
            // from a complete answer.
            sendAll(client, headBlock("Transfer-Encoding: chunked\r\n") + toHex(body.size()) +
                                "\r\n" + body + "\r\n");
            finish();
            break;
        case RawFault::NeverAnswer:
            waitWhileOpen(client, options_.lifetime);
            break;
        case RawFault::Trickle: {
            const std::string& trickled =
                options_.trickleBody.empty() ? body : options_.trickleBody;
            // Used for TricklePart::Body only; Head announces the true size, and ChunkedWhole no
            // size at all. A value above the true size makes the slow body end short as well.
            const std::size_t announced =
                options_.announcedLength ? options_.announcedLength : trickled.size();
            std::string slow;
            std::string after;
            switch (options_.tricklePart) {
                case TricklePart::Body:
                    if (!sendAll(client, headBlock(contentLength(announced)))) return;
                    slow = trickled;
                    break;
                case TricklePart::Head:
                    slow = headBlock(contentLength(trickled.size()));
                    after = trickled;
                    break;
                case TricklePart::ChunkedWhole:
                    slow = headBlock("Transfer-Encoding: chunked\r\n");
                    // Each byte becomes a chunk of its own, six bytes long with its framing, so 48
                    // bytes of body grow to 288 before the last chunk.
                    for (char byte : trickled) slow += "1\r\n" + std::string(1, byte) + "\r\n";
                    slow += "0\r\n\r\n";
                    break;
            }
            for (char byte : slow) {
                // The pause comes before each byte, the first included, and ends early if the
                // client hangs up. On a stop it returns false, and sendAll() then refuses the
                // byte, which leaves the loop as well.
                if (waitWhileOpen(client, options_.trickleInterval)) return;
                if (!sendAll(client, std::string_view(&byte, 1))) return;
            }
            if (!after.empty() && !sendAll(client, after)) return;
            finish();
            break;
        }
        case RawFault::EarlyAnswer: {
            // The whole answer before a byte of the request's body is read, then the body is
            // read (so the close is a clean one) and the connection closed.
            sendAll(client, headBlock(contentLength(body.size())) + body);
            finish();
            break;
        }
        case RawFault::NotHttp:
            sendAll(client, "SSH-2.0-OpenSSH_9.2\r\n" + body);
            finish();
            break;
        case RawFault::SwitchingProtocols:
            sendAll(client,
                    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\n\r\n" +
                        body);
            finish();
            break;
        // Not reached: run() accepts no client for this fault.
        case RawFault::NeverAccept:
            break;
    }
}

}  // namespace pelmatic::test
