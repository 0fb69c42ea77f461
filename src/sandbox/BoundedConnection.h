#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <type_traits>

namespace pelmatic::sandbox {

// How long a client may take over each part of its connection, so that slow or idle clients
// cannot hold the sandbox's workers.
struct ConnectionBounds {
    // From the connection, or the end of the previous answer, to the first byte of a request.
    std::chrono::milliseconds idle{2000};
    // From a request's first byte to the end of its headers (a TLS handshake too), however
    // steadily its bytes come.
    std::chrono::milliseconds headers{5000};
    // Between two bytes of a request's body, and for the answer to be taken.
    std::chrono::milliseconds read{10'000};
    std::chrono::milliseconds write{10'000};
    std::size_t requestsPerConnection = 100;
};

// The connections being served, so that a stop ends them all at once whatever their clients
// are doing.
class ConnectionRegistry {
  public:
    // False once stopping: the connection is then closed unserved.
    bool add(int socket);
    void remove(int socket);
    // Shuts every connection down for reading and writing; a worker waiting on one wakes.
    void stopAll();

  private:
    std::mutex mutex_;
    std::set<int> sockets_;
    bool stopping_ = false;
};

// Set by a handler on the serving thread: the connection closes once this answer is out (a
// request whose framing cannot be trusted, a body refused unread).
extern thread_local bool closeAfterThisAnswer;

// One connection served within its bounds, over TCP or TLS (ssl non-null, its handshake done by
// handshake()). Reads are buffered; every wait is bounded by the phase the connection is in.
class BoundedStream : public httplib::Stream {
  public:
    using Clock = std::chrono::steady_clock;

    BoundedStream(int socket, SSL* ssl, const ConnectionBounds& bounds);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return socket_; }

    // The TLS handshake, bounded as a request's headers are.
    bool handshake();
    // Waits, up to the idle bound, for the first byte of the next request.
    bool awaitRequest();
    // Until the headers are in, reads end at the headers' deadline as well.
    void startHeaders() { deadline_ = Clock::now() + bounds_.headers; }
    void headersRead() { deadline_ = Clock::time_point::max(); }
    bool deadlinePassed() const { return Clock::now() >= deadline_; }
    // Before a close with the client's bytes unread: see the definition.
    void lingerBeforeClose();

  private:
    // Bytes read and not yet taken, here or in the TLS layer.
    bool buffered() const;
    // Waits for the socket to become ready for events, up to limit or the deadline.
    bool wait(short events, std::chrono::milliseconds limit) const;
    ssize_t fill();

    int socket_;
    SSL* ssl_;
    const ConnectionBounds& bounds_;
    Clock::time_point deadline_ = Clock::time_point::max();
    char buffer_[4096];
    std::size_t begin_ = 0, end_ = 0;
};

// Serves one accepted connection as httplib would, within bounds: the TLS handshake (when ctx is
// given) and the headers of each request within their bound, idle keep-alive connections
// closed after theirs. process serves one request (httplib's process_request); afterHeaders is
// to be called by it once a request's headers are read. Closes the socket.
using RequestProcessor =
    std::function<bool(httplib::Stream& stream, bool closeConnection, bool& connectionClosed,
                       const std::function<void(httplib::Request&)>& afterHeaders)>;
bool serveConnection(int socket, SSL_CTX* ctx, const ConnectionBounds& bounds,
                     ConnectionRegistry& registry, const RequestProcessor& process);

// An httplib server (plain or TLS) whose connections are served by serveConnection.
template <typename Base>
class BoundedServer : public Base {
  public:
    template <typename... Args>
    BoundedServer(const ConnectionBounds& bounds, ConnectionRegistry& registry, Args&&... args)
        : Base(std::forward<Args>(args)...), bounds_(bounds), registry_(registry) {}

  private:
    bool process_and_close_socket(socket_t sock) override {
        SSL_CTX* ctx = nullptr;
        if constexpr (std::is_base_of_v<httplib::SSLServer, Base>) ctx = this->ssl_context();
        return serveConnection(
            sock, ctx, bounds_, registry_,
            [this](httplib::Stream& stream, bool closeConnection, bool& connectionClosed,
                   const std::function<void(httplib::Request&)>& afterHeaders) {
                return this->process_request(stream, closeConnection, connectionClosed,
                                             afterHeaders);
            });
    }

    const ConnectionBounds& bounds_;
    ConnectionRegistry& registry_;
};

}  // namespace pelmatic::sandbox
