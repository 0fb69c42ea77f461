/*
 * Serves one accepted socket, plain or TLS, through a sequence of requests while bounding every
 * wait on the client. serveConnection registers the socket, makes it non-blocking, runs the
 * handshake if there is a TLS context, then alternates between awaiting a first byte and handing
 * the stream to the request processor. Reads and writes try the socket first and fall back on
 * wait(), which obeys both a per-wait limit and the stream's current deadline. The registry lets
 * another thread shut the sockets down under a mutex, while the serving thread remains the one
 * that closes them.
 */
#include "sandbox/BoundedConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pelmatic::sandbox {

// One flag per thread works because the handler runs on the thread that serves the connection, so
// no lock is needed.
thread_local bool closeAfterThisAnswer = false;

// The stopping flag and the set share one mutex, so a socket is either refused here or already in
// the set when stopAll() walks it.
bool ConnectionRegistry::add(int socket) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    sockets_.insert(socket);
    return true;
}

void ConnectionRegistry::remove(int socket) {
    std::lock_guard lock(mutex_);
    sockets_.erase(socket);
}

void ConnectionRegistry::stopAll() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The sockets are shut down but not closed, since each descriptor still belongs to the thread
    // serving it.
    for (const int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
}

// The bounds are held by reference and must outlive the stream.
BoundedStream::BoundedStream(int socket, SSL* ssl, const ConnectionBounds& bounds)
    : socket_(socket), ssl_(ssl), bounds_(bounds) {}

bool BoundedStream::wait(short events, std::chrono::milliseconds limit) const {
    // With no deadline set, deadline_ is the clock's maximum and the limit decides. With 300 ms
    // left of the headers' time and a 10 s read limit, the wait ends after 300 ms.
    const auto until = std::min(deadline_, Clock::now() + limit);
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd watched{socket_, events, 0};
        // A poll lasts at most a second, and the loop then recomputes what is left, so neither an
        // early return nor an interrupting signal extends the total.
        const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, 1000)));
        // Hang-ups and socket errors also count as ready; the read or write that follows reports
        // them.
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// poll() sees only the socket, so bytes already in buffer_ or decrypted inside OpenSSL must be
// checked first, or a wait could time out with data at hand.
bool BoundedStream::buffered() const { return begin_ < end_ || (ssl_ && SSL_pending(ssl_) > 0); }

// As httplib's own streams: whether bytes come within the read bound.
bool BoundedStream::is_readable() const { return buffered() || wait(POLLIN, bounds_.read); }

bool BoundedStream::is_writable() const { return wait(POLLOUT, bounds_.write); }

// Overwrites buffer_ from its start, so it may be called only when everything in it has been
// taken. Returns the byte count, 0 when the peer closed in an orderly way, and -1 on an error or a
// missed bound.
ssize_t BoundedStream::fill() {
    while (true) {
        ssize_t got;
        if (ssl_) {
            // SSL_get_error also looks at the thread's error queue, where an entry left by an
            // earlier call would make a plain retry look like a failure.
            ERR_clear_error();
            const int n = SSL_read(ssl_, buffer_, sizeof buffer_);
            if (n > 0) return n;
            const int error = SSL_get_error(ssl_, n);
            if (error == SSL_ERROR_WANT_READ) {
                if (!wait(POLLIN, bounds_.read)) return -1;
                continue;
            }
            // A TLS read may have to send protocol data before it can go on, so it can wait for
            // the socket to be writable.
            if (error == SSL_ERROR_WANT_WRITE) {
                if (!wait(POLLOUT, bounds_.write)) return -1;
                continue;
            }
            return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
        }
        got = ::recv(socket_, buffer_, sizeof buffer_, 0);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (!wait(POLLIN, bounds_.read)) return -1;
    }
}

ssize_t BoundedStream::read(char* ptr, size_t size) {
    if (begin_ == end_) {
        const ssize_t got = fill();
        if (got <= 0) return got;
        begin_ = 0;
        end_ = static_cast<std::size_t>(got);
    }
    // May return less than asked: with 10 bytes buffered and 4096 wanted the caller gets 10, and
    // the next call refills.
    const std::size_t taken = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, taken);
    begin_ += taken;
    return static_cast<ssize_t>(taken);
}

// Returns after the first successful send, which may cover only part of the data, so the caller
// has to continue from the returned count. A TLS retry repeats the same pointer and length, as
// SSL_write expects by default.
ssize_t BoundedStream::write(const char* ptr, size_t size) {
    while (true) {
        if (ssl_) {
            ERR_clear_error();
            // SSL_write takes an int length, so one call is capped at 1 GiB.
            const int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
            if (n > 0) return n;
            const int error = SSL_get_error(ssl_, n);
            const short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                                 : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                                 : 0;
            if (!events || !wait(events, bounds_.write)) return -1;
            continue;
        }
        const ssize_t sent = ::send(socket_, ptr, size, MSG_NOSIGNAL);
        if (sent >= 0) return sent;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (!wait(POLLOUT, bounds_.write)) return -1;
    }
}

namespace {

// For a family other than IPv4 or IPv6, ip becomes empty and port keeps its value.
void addressOf(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

}  // namespace

void BoundedStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        addressOf(address, ip, port);
}

void BoundedStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        addressOf(address, ip, port);
}

void BoundedStream::lingerBeforeClose() {
    // A client still sending a body that was refused unread would get a reset for it, and
    // with it lose the answer: the answer is sent whole, the connection half closed, and what
    // the client sends meanwhile read and dropped until it closes, for a bounded while.
    if (!ssl_) ::shutdown(socket_, SHUT_WR);
    // One deadline covers the whole drain, so a client that keeps sending cannot prolong it: with
    // the default idle bound it ends after about two seconds.
    deadline_ = Clock::now() + bounds_.idle;
    char dropped[16384];
    while (!deadlinePassed()) {
        // Reads the raw socket even under TLS, bypassing OpenSSL, so the stream cannot be read as
        // TLS afterwards.
        const ssize_t got = ::recv(socket_, dropped, sizeof dropped, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return;
        if (got < 0 && !wait(POLLIN, bounds_.idle)) return;
    }
}

// Bytes of a following request may have arrived along with the previous one; they count as its
// start without any wait.
bool BoundedStream::awaitRequest() { return buffered() || wait(POLLIN, bounds_.idle); }

bool BoundedStream::handshake() {
    startHeaders();
    while (true) {
        ERR_clear_error();
        const int done = SSL_accept(ssl_);
        if (done == 1) break;
        const int error = SSL_get_error(ssl_, done);
        const short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                             : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                             : 0;
        if (!events || !wait(events, bounds_.headers)) return false;
    }
    // Lifts the deadline so that the handshake's time is not charged to the wait for the first
    // request.
    headersRead();
    return true;
}

bool serveConnection(int socket, SSL_CTX* ctx, const ConnectionBounds& bounds,
                     ConnectionRegistry& registry, const RequestProcessor& process) {
    // Holds the outcome of the last request processed, and stays false if the connection was
    // refused or ended before one.
    bool served = false;
    if (registry.add(socket)) {
        // Non-blocking, so that no read or write waits past its bound (a TLS record sent a byte
        // at a time would otherwise hold a blocking read).
        ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
        // An answer's head and body go out at once, not held for the client's acknowledgement.
        const int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        SSL* ssl = nullptr;
        bool ready = true;
        if (ctx) {
            ssl = SSL_new(ctx);
            ready = ssl && SSL_set_fd(ssl, socket) == 1;
        }
        BoundedStream stream(socket, ssl, bounds);
        bool unread = false;
        if (ready && ssl) ready = stream.handshake();
        // On the last permitted request left is 1, which tells process to close the connection
        // after its answer.
        for (std::size_t left = bounds.requestsPerConnection; ready && left > 0; --left) {
            if (!stream.awaitRequest()) break;
            // Started only once a byte is there, so idle time does not use up the headers' time.
            stream.startHeaders();
            bool closed = false;
            served = process(stream, left == 1, closed,
                             [&stream](httplib::Request&) { stream.headersRead(); });
            // Headers that missed their bound were answered 400; what the client sends on is
            // not read as a request.
            unread = stream.deadlinePassed() || closeAfterThisAnswer;
            if (!served || closed || unread) break;
        }
        // The thread may go on to serve another connection, which must not inherit the flag.
        closeAfterThisAnswer = false;
        if (unread) stream.lingerBeforeClose();
        if (ssl) {
            // The closing TLS message is sent only if the handshake completed.
            if (ready) SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        // Must precede the close: once closed, the descriptor number can be reused for a new
        // connection, and a late removal would erase that one's entry.
        registry.remove(socket);
    }
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    return served;
}

}  // namespace pelmatic::sandbox
