#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "http/HttpFailure.h"
#include "http/HttpOptions.h"
#include "http/HttpResponse.h"
#include "http/HttpTransferPool.h"

namespace pelmatic {

// One synchronous HTTP(S) request with a document body: open, send, then read the answer. A
// transfer pool of one, so that it is set up exactly as a batch's transfers are.
class HttpRequest {
  public:
    explicit HttpRequest(HttpOptions options = {});
    HttpRequest(HttpRequest&&) noexcept = default;
    HttpRequest& operator=(HttpRequest&&) noexcept = default;

    // method is "post" in any case; async must be false (the only mode there is).
    void open(std::string_view method, std::string_view url, bool async = false);
    // Once cancel is set (from any thread), a running send() ends within about a second with
    // an HttpError of kind Cancelled.
    void setCancelFlag(const std::atomic<bool>* cancel) { cancel_ = cancel; }
    // Posts body byte for byte as text/xml; charset=utf-8 and returns when the whole answer has
    // arrived. Throws HttpError when it does not; nothing of a partial answer is kept.
    void send(std::string_view body);

    // The answer's body read as text (see decodeAnswer).
    const std::string& responseText() const { return response_.decoded.text; }
    long status() const { return response_.status; }
    const std::string& contentType() const { return response_.contentType; }
    // Everything of the answer: status line, headers, bytes, decoding.
    const HttpResponse& response() const { return response_; }
    HttpResponse takeResponse() { return std::move(response_); }
    // The request's header block as sent by the last send(), whichever way it ended.
    const std::string& requestHeaderBlock() const { return requestHeaderBlock_; }

  private:
    HttpTransferPool pool_;
    std::string url_;
    bool opened_ = false;
    const std::atomic<bool>* cancel_ = nullptr;
    HttpResponse response_;
    std::string requestHeaderBlock_;
};

}  // namespace pelmatic
