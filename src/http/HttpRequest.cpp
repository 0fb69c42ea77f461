/*
 * Posts one document through a transfer pool of one: open() checks and stores the address, send()
 * runs a single job and keeps its answer or throws.
 */
#include "http/HttpRequest.h"

#include <stdexcept>

#include "text/AsciiCase.h"

namespace pelmatic {

HttpRequest::HttpRequest(HttpOptions options) : pool_(std::move(options), 1) {}

void HttpRequest::open(std::string_view method, std::string_view url, bool async) {
    if (!ascii::equalsIgnoringCase(method, "post"))
        throw std::invalid_argument("only the POST method is supported, not \"" +
                                    std::string(method) + "\"");
    if (async) throw std::invalid_argument("only synchronous requests are supported");
    // libcurl reads the URL up to its first NUL; one inside would send elsewhere than typed.
    if (url.find('\0') != std::string_view::npos)
        throw std::invalid_argument("the URL contains a NUL character");
    // Reached only after every check, so a refused call leaves the earlier address and answer
    // untouched.
    url_ = std::string(url);
    opened_ = true;
    response_ = HttpResponse();
}

void HttpRequest::send(std::string_view body) {
    if (!opened_) throw std::logic_error("HttpRequest::send called before open");
    response_ = HttpResponse();
    requestHeaderBlock_.clear();
    bool given = false;
    HttpResult outcome;
    pool_.run(
        [&]() -> std::optional<HttpJob> {
            // The pool asks again once the job ends; this empty reply lets run() return.
            if (given) return std::nullopt;
            given = true;
            return HttpJob{0, url_, std::string(body)};
        },
        [&](HttpResult&& result) { outcome = std::move(result); },
        HttpPoolControl{nullptr, cancel_, {}, {}});
    // Taken before the throw, so the headers can be read after a failure too.
    requestHeaderBlock_ = std::move(outcome.requestHeaderBlock);
    // If cancel was set beforehand, the pool never asks for the job, and outcome would pass for an
    // answer with status 0.
    if (!given) outcome.failure = {HttpFailureKind::Cancelled, 0, "the transfer was cancelled"};
    if (outcome.failure) throw HttpError(std::move(outcome.failure));
    response_ = std::move(outcome.response);
}

}  // namespace pelmatic
