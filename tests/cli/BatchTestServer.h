#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace pelmatic::test {

// A loopback HTTP server for batches: many requests at once on kept-alive connections, each
// answered with the request document itself (a well-formed document of the record's layout),
// unless told otherwise. It records the customer ID of every request, how many it held at once,
// and can hold requests until the test releases them: no test waits on the clock.
class BatchTestServer {
  public:
    struct Answer {
        Answer(int status = 200, std::string body = {},
               std::string contentType = "text/xml; charset=utf-8", std::string retryAfter = {})
            : status(status),
              body(std::move(body)),
              contentType(std::move(contentType)),
              retryAfter(std::move(retryAfter)) {}
        int status;
        std::string body;
        std::string contentType;
        std::string retryAfter;  // the Retry-After header's value, none when empty
    };
    // From the customer ID and the request's body.
    using AnswerFunction = std::function<Answer(const std::string& id, const std::string& body)>;

    BatchTestServer();
    ~BatchTestServer();
    BatchTestServer(const BatchTestServer&) = delete;
    BatchTestServer& operator=(const BatchTestServer&) = delete;

    std::string url() const;

    void setAnswer(AnswerFunction answer);
    // Requests whose customer ID matches are held until release() (or the server's end).
    void holdWhere(std::function<bool(const std::string& id)> held);
    void release();
    // Every request waits until `count` are waiting together, then that many go at once.
    void holdUntilTogether(std::size_t count);

    // Block until at least count requests are being held, or have been received; false if that
    // took over a minute (only a failing test waits so long).
    bool waitUntilHolding(std::size_t count);
    bool waitUntilReceived(std::size_t count);

    std::vector<std::string> receivedIds() const;
    std::map<std::string, std::size_t> timesReceived() const;
    std::size_t peakConcurrent() const;
    std::size_t connectionCount() const;

    // The customer ID in a request document.
    static std::string customerId(const std::string& body);

  private:
    Answer handle(const std::string& body);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::shared_ptr<std::size_t> connections_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    AnswerFunction answer_;
    std::function<bool(const std::string&)> held_;
    bool released_ = false;
    bool stopping_ = false;
    std::size_t together_ = 0;
    std::size_t waitingTogether_ = 0;
    std::size_t wave_ = 0;
    std::size_t holding_ = 0;
    std::size_t concurrent_ = 0;
    std::size_t peak_ = 0;
    std::vector<std::string> ids_;
};

}  // namespace pelmatic::test
