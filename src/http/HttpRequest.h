#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pelmatic {

// A transfer that did not bring a whole answer: no connection, refused, reset, TLS failure,
// time-out, a body cut short or over the size cap. what() is libcurl's reason.
class HttpError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The HTTP component's own bounds, so that no dead or hostile service can hold the program.
struct HttpOptions {
    std::chrono::milliseconds connectTimeout{30'000};
    // A transfer with no byte moved for this long is abandoned.
    std::chrono::milliseconds stallTimeout{60'000};
    // The whole exchange, however steadily bytes trickle in: a service that sends a byte just
    // inside every stall bound must still not hold the window for ever.
    std::chrono::milliseconds transferTimeout{600'000};
    std::size_t maxResponseBytes = std::size_t{512} << 20;
    // Extra certificate authorities to trust (a PEM file). Empty: the system's store only.
    // Only tests set it.
    std::string caBundlePath;
};

// One synchronous HTTP(S) request with a document body: open, send, then read the answer.
// Follows no redirect, speaks only http and https, verifies certificates and host names.
class HttpRequest {
  public:
    explicit HttpRequest(HttpOptions options = {});
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // method is "post" in any case; async must be false (the only mode there is).
    void open(std::string_view method, std::string_view url, bool async = false);
    // Posts body byte for byte as text/xml; charset=utf-8 and returns when the whole answer has
    // arrived. Throws HttpError when it does not; nothing of a partial answer is kept.
    void send(std::string_view body);

    // The answer's body decoded to UTF-8 text (see decodeResponseBody).
    const std::string& responseText() const { return responseText_; }
    // Hands the answer's text over without a copy; responseText() is empty afterwards.
    std::string takeResponseText() { return std::move(responseText_); }
    long status() const { return status_; }
    const std::string& contentType() const { return contentType_; }

  private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    HttpOptions options_;
    std::string method_;
    std::string url_;
    std::string responseText_;
    std::string contentType_;
    long status_ = 0;
};

}  // namespace pelmatic
