#pragma once

#include <stdexcept>
#include <string>

namespace pelmatic {

// What went wrong with a transfer, by kind: callers and tests decide by this, never by the
// wording of libcurl or OpenSSL, which changes between versions.
enum class HttpFailureKind {
    None,             // the whole answer arrived
    Unusable,         // the address cannot be used: malformed, or a scheme other than http(s)
    Resolve,          // the host name (or the proxy's) was not found
    Connect,          // the connection was refused or the host cannot be reached
    ConnectTimeout,   // no connection (and TLS handshake) within the connect bound
    Tls,              // the secure connection failed: handshake, certificate, host name
    Stall,            // the answer came slower than the stall bound allows
    TransferTimeout,  // the whole exchange took longer than its bound
    TooLarge,         // the answer, or its headers, over the size cap
    Broken,           // the connection closed or broke before the whole answer arrived
    Protocol,         // what came back is not a valid HTTP answer
    Cancelled,        // the caller stopped the transfer
    Other,            // anything else libcurl reports
};

// A failed transfer: its kind, libcurl's code (0 when libcurl reported nothing) and a message
// that names the reason in true words, for the user.
struct HttpFailure {
    HttpFailureKind kind = HttpFailureKind::None;
    int curlCode = 0;
    std::string message;

    explicit operator bool() const { return kind != HttpFailureKind::None; }
};

// The name of a kind, for test output and logs.
const char* toString(HttpFailureKind kind);

// A transfer that did not bring a whole answer. what() is the failure's message.
class HttpError : public std::runtime_error {
  public:
    explicit HttpError(HttpFailure failure)
        : std::runtime_error(failure.message), failure_(std::move(failure)) {}

    HttpFailureKind kind() const { return failure_.kind; }
    int curlCode() const { return failure_.curlCode; }
    const HttpFailure& failure() const { return failure_; }

  private:
    HttpFailure failure_;
};

}  // namespace pelmatic
