#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace pelmatic::bench {

// An HTTP server on 127.0.0.1 that answers every request with one fixed XML body and closes
// the connection. It sets TCP_NODELAY, so that no answer waits for a delayed acknowledgement,
// and serves one connection at a time on its own thread: enough for a benchmark that sends
// one request after another.
class LoopbackAnswerServer {
  public:
    explicit LoopbackAnswerServer(std::string body);
    ~LoopbackAnswerServer();
    LoopbackAnswerServer(const LoopbackAnswerServer&) = delete;
    LoopbackAnswerServer& operator=(const LoopbackAnswerServer&) = delete;

    std::string url() const;
    unsigned long served() const { return served_; }

  private:
    void serve();
    void answer(int connection);

    std::string response_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned long> served_{0};
    std::thread thread_;
};

}  // namespace pelmatic::bench
