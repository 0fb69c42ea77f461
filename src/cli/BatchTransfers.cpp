/*
 * Posts queued bodies one after another on the caller's thread: start only queues, and the sending
 * happens inside collect, which returns once the queue is empty, whatever wait it was given.
 */
#include "BatchTransfers.h"

#include <deque>
#include <exception>

namespace pelmatic::cli {

// A stand-in that runs one transfer at a time through HttpRequest, until the transfer pool
// takes over.
struct BatchTransfers::Impl {
    std::string url;
    HttpOptions options;
    std::deque<std::pair<std::size_t, std::string>> queued;
};

BatchTransfers::BatchTransfers(std::string url, std::size_t, const HttpOptions& options)
    : impl_(std::make_unique<Impl>()) {
    impl_->url = std::move(url);
    impl_->options = options;
}

// Defined here, where Impl is complete, because unique_ptr's deleter needs the whole type.
BatchTransfers::~BatchTransfers() = default;

// One queued body already makes this false, until collect or abandonAll empties the queue.
bool BatchTransfers::hasRoom() const { return impl_->queued.empty(); }
std::size_t BatchTransfers::active() const { return impl_->queued.size(); }

void BatchTransfers::start(std::size_t id, std::string body) {
    impl_->queued.emplace_back(id, std::move(body));
}

std::vector<FinishedTransfer> BatchTransfers::collect(std::chrono::milliseconds) {
    std::vector<FinishedTransfer> finished;
    while (!impl_->queued.empty()) {
        // Moved out before pop_front destroys the element, so body stays valid for the send.
        auto [id, body] = std::move(impl_->queued.front());
        impl_->queued.pop_front();
        FinishedTransfer result;
        result.id = id;
        // A throw from open or send leaves reached false and ends this transfer only; the loop
        // goes on to the next.
        try {
            HttpRequest request(impl_->options);
            request.open("post", impl_->url, false);
            request.send(body);
            result.reached = true;
            result.status = request.status();
            result.text = request.takeResponseText();
        } catch (const std::exception& failure) {
            result.failureReason = failure.what();
        }
        finished.push_back(std::move(result));
    }
    return finished;
}

void BatchTransfers::abandonAll() { impl_->queued.clear(); }

}  // namespace pelmatic::cli
