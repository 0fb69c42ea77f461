#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelmatic::bench {

// An HTTP/1.1 server on 127.0.0.1 that answers every request with one fixed XML body and keeps
// the connection open for the next, one thread a connection: the stand-in service for batches,
// which reuse a few connections for many records. TCP_NODELAY, so no answer waits on Nagle.
// With a delay, each answer goes out that long after its request reached the socket, as a real
// service that takes its time would (each connection waits on its own).
class KeepAliveAnswerServer {
  public:
    explicit KeepAliveAnswerServer(std::string body,
                                   std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~KeepAliveAnswerServer();
    KeepAliveAnswerServer(const KeepAliveAnswerServer&) = delete;
    KeepAliveAnswerServer& operator=(const KeepAliveAnswerServer&) = delete;

    std::string url() const;
    unsigned long served() const { return served_; }

  private:
    void accept();
    void serve(int connection);

    std::string response_;
    std::chrono::milliseconds delay_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned long> served_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::vector<int> sockets_;
};

}  // namespace pelmatic::bench
