#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pelmatic::test {

// The ways a broken or hostile service misbehaves that a real HTTP server library will not.
enum class RawFault {
    CloseBeforeAnswer,        // reads the request, then closes without sending a byte
    ResetMidBody,             // headers and part of the body, then a TCP reset (SO_LINGER 0)
    ShortBody,                // Content-Length larger than the body sent, then a normal close
    BrokenChunked,            // chunked encoding with a chunk size that is not hexadecimal
    ChunkedWithoutLastChunk,  // well-formed chunks, then a normal close without the last chunk
    NeverAnswer,              // reads the request, then keeps the connection open and silent
    Trickle,                  // an answer sent a byte at a time (the part of trickledPart)
    NeverAccept,              // listens, but its accept queue is full: no connect completes
    EarlyAnswer,              // answers after the request's head, then reads the request body
    NotHttp,                  // answers with bytes that are no HTTP status line
    SwitchingProtocols,       // 101 Switching Protocols, unasked, then an XML document
};

// Which part of a Trickle answer comes a byte at a time; the rest goes at once.
enum class TricklePart {
    Body,          // status line and headers at once, then the body
    Head,          // the status line and headers, then the body at once
    ChunkedWhole,  // a chunked answer, framing and all
};

struct RawServerOptions {
    // Trickle: the pause before each byte of the body.
    std::chrono::milliseconds trickleInterval{1000};
    // The server ends by itself after this long, whatever the client does.
    std::chrono::milliseconds lifetime{20'000};
    // Trickle: the body to send (bodyStart() when empty) and the Content-Length to announce for
    // it (its true length when 0).
    std::string trickleBody;
    std::size_t announcedLength = 0;
    TricklePart tricklePart = TricklePart::Body;
};

// A deliberately broken HTTP server on 127.0.0.1, written on POSIX sockets. One thread serves
// the connections one after another with bounded waits, so it always stops: on destruction or
// at the end of its lifetime.
//
// NeverAccept: the listening socket has a backlog of 0 and the server fills its accept queue
// with connections of its own that it never accepts. Linux then drops every further SYN, so a
// client's connect stays pending until its own connect time-out, as with a service whose host
// is up but overloaded. (A listener with room in its queue would complete the handshake in the
// kernel, which is the NeverAnswer case.)
class RawSocketServer {
  public:
    explicit RawSocketServer(RawFault fault, RawServerOptions options = {});
    ~RawSocketServer();
    RawSocketServer(const RawSocketServer&) = delete;
    RawSocketServer& operator=(const RawSocketServer&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path = "/xml.asp") const;

    // Connections accepted so far (never counts its own NeverAccept fillers).
    std::size_t connectionCount() const { return connections_; }
    // Every byte read from clients, in order.
    std::string received() const;

    // The answer body that every fault starts to send: a complete XML document, so that a
    // client that kept a partial answer would show it.
    static const std::string& bodyStart();

  private:
    void run();
    void serve(int client);
    bool readRequest(int client, bool headOnly = false);
    bool sendAll(int client, std::string_view bytes);
    bool waitWhileOpen(int client, std::chrono::milliseconds limit);
    bool stopping() const;

    RawFault fault_;
    RawServerOptions options_;
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> connections_{0};
    std::chrono::steady_clock::time_point deadline_;
    mutable std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

}  // namespace pelmatic::test
