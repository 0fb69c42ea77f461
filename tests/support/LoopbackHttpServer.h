#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "TestCertificates.h"

namespace httplib {
class Server;
}

namespace pelmatic::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server read it.
struct ReceivedRequest {
    std::string method;
    std::string path;
    HeaderList headers;
    std::string body;

    // The first value of the header called name (any case), if there is one.
    std::optional<std::string> header(std::string_view name) const;
};

// What the server answers with.
struct CannedAnswer {
    int status = 200;
    std::string body;
    // Empty: no Content-Type header at all.
    std::string contentType = "text/xml; charset=utf-8";
    HeaderList headers;
    // Sent with chunked transfer encoding, so that no size is announced.
    bool chunked = false;
};

using AnswerFunction = std::function<CannedAnswer(const ReceivedRequest&)>;

// An HTTP (or, given a TLS identity, HTTPS) server on 127.0.0.1 with a port of the system's
// choosing, running on its own threads from construction to destruction. It answers every
// method and path through one programmable function and keeps each request it read. It also
// counts the TCP connections it accepted, so a test can tell that nothing even connected.
class LoopbackHttpServer {
  public:
    explicit LoopbackHttpServer(AnswerFunction answer = {});
    LoopbackHttpServer(const TlsIdentity& identity, AnswerFunction answer = {});
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    bool secure() const { return secure_; }
    // scheme://host:port + path, the scheme following the server's kind.
    std::string url(std::string_view path = "/xml.asp", std::string_view host = "127.0.0.1") const;

    void setAnswer(AnswerFunction answer);
    // Answers every request with the same answer.
    void answerWith(CannedAnswer answer);

    std::vector<ReceivedRequest> requests() const;
    std::size_t requestCount() const;
    std::size_t connectionCount() const { return *connections_; }

  private:
    void start();

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool secure_ = false;
    std::shared_ptr<std::atomic<std::size_t>> connections_;
    mutable std::mutex mutex_;
    AnswerFunction answer_;
    std::vector<ReceivedRequest> requests_;
};

// The canned XML answer most tests start from.
CannedAnswer xmlAnswer(std::string body, int status = 200);

}  // namespace pelmatic::test
