#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/HttpFailure.h"
#include "http/HttpOptions.h"
#include "http/HttpResponse.h"

namespace pelmatic {

// One request to make: a POST of body (text/xml; charset=utf-8) to url.
struct HttpJob {
    std::uint64_t id = 0;
    std::string url;
    std::string body;
    // Whether the result carries the request's header block as sent; libcurl tells it only in
    // its verbose mode, which costs every transfer a little, so a batch that never shows it
    // goes without.
    bool keepRequestHeaders = true;
};

// How one job ended: failure.kind is None when the whole answer arrived.
struct HttpResult {
    std::uint64_t id = 0;
    std::string url;
    HttpFailure failure;
    // The request's header block exactly as sent (request line first), empty if none was.
    std::string requestHeaderBlock;
    HttpResponse response;  // empty unless the answer arrived
    std::chrono::steady_clock::duration elapsed{};
};

// Set by another thread to steer a running pool.
struct HttpPoolControl {
    // Once set, no further job is asked for; transfers under way run to their end.
    const std::atomic<bool>* stopTaking = nullptr;
    // Once set, no further job is asked for and transfers under way are aborted within about
    // a tenth of a second (the loop looks at it between waits for the network), each reported
    // as Cancelled; at once when wake is given.
    const std::atomic<bool>* abort = nullptr;
    // Asked, on the calling thread, when next() had no job: when to ask next() again (a job
    // that waits for its time), time_point::max() for once a transfer under way has ended, or
    // nothing when no job will come. Unset: no job from next() ends the taking.
    std::function<std::optional<std::chrono::steady_clock::time_point>()> askAgainAt;
    // Called on the calling thread each time before the pool waits for the network, so that a
    // caller can hand on at once what the transfers that just ended left it. Returns when it
    // is to be called again at the latest (time_point::max(): before the next wait will do).
    std::function<std::chrono::steady_clock::time_point()> beforeWait;
    // An eventfd that whoever sets the flags writes to once it has: the pool then sleeps until
    // the network, a bound or a job needs it, where it otherwise looks at the flags ten times a
    // second. -1: none. The pool reads it.
    int wake = -1;
};

// Runs up to maxParallel transfers at once over one libcurl multi handle, reusing connections
// and handles from one transfer to the next. Jobs are asked for one at a time as room frees
// up, so a batch of any length holds only the jobs under way. Every transfer is set up alike
// (the same as HttpRequest, which is a pool of one): POST only, http and https only, no
// redirect, certificates and host names verified, HTTP/1.1, and the bounds of HttpOptions.
//
// Usage:
//     HttpTransferPool pool(HttpOptions{}, 8);
//     std::atomic<bool> stop{false};  // set from a signal handler's thread to end early
//     pool.run(
//         [&]() -> std::optional<HttpJob> {
//             if (!reader.next(record)) return std::nullopt;  // no more jobs
//             return HttpJob{record.number, url, CreateSendingXML(record.fields)};
//         },
//         [&](HttpResult&& result) {  // on the thread that called run()
//             if (result.failure) report(result.id, result.failure.kind, result.failure.message);
//             else write(result.id, result.response.status, result.response.decoded.text);
//         },
//         HttpPoolControl{&stop, nullptr});
class HttpTransferPool {
  public:
    using NextJob = std::function<std::optional<HttpJob>()>;
    using Finished = std::function<void(HttpResult&&)>;

    explicit HttpTransferPool(HttpOptions options = {}, std::size_t maxParallel = 1);
    ~HttpTransferPool();
    HttpTransferPool(HttpTransferPool&&) noexcept;
    HttpTransferPool& operator=(HttpTransferPool&&) noexcept;
    HttpTransferPool(const HttpTransferPool&) = delete;
    HttpTransferPool& operator=(const HttpTransferPool&) = delete;

    // Asks next for jobs while there is room and reports each as it ends through finished,
    // both on the calling thread; returns once next has no more (or control says stop) and
    // every transfer started has been reported. Throws HttpError only when libcurl itself
    // cannot start; exceptions from the callbacks leave run() after the transfers under way
    // are dropped.
    void run(const NextJob& next, const Finished& finished, HttpPoolControl control = {});

    std::size_t maxParallel() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pelmatic
