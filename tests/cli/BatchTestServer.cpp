/*
 * Runs an httplib server on a loopback port in its own thread and passes each POST body to
 * handle(), which blocks on a pool thread while the test wants the request held. The pool threads,
 * the queue and the test's own calls share one mutex for the counters, IDs and settings. One
 * condition variable serves all the waits, so each waiter checks its own predicate and wakes go
 * out with notify_all.
 */
#include "BatchTestServer.h"

#include <httplib.h>

#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

#include "ProxyEnvironment.h"

namespace pelmatic::test {

namespace {

using namespace std::chrono_literals;

// Far beyond any wait a passing test has; only a failing test ever reaches it.
constexpr auto failingTestBound = 60s;

// httplib enqueues one job per accepted connection, not per request, so the counter gives
// connections: ten requests on one kept-alive connection count as 1.
class CountingQueue : public httplib::TaskQueue {
  public:
    CountingQueue(std::shared_ptr<std::size_t> counter, std::mutex& mutex, std::size_t threads)
        : counter_(std::move(counter)), mutex_(mutex), pool_(threads) {}
    void enqueue(std::function<void()> job) override {
        {
            std::lock_guard lock(mutex_);
            ++*counter_;
        }
        pool_.enqueue(std::move(job));
    }
    void shutdown() override { pool_.shutdown(); }

  private:
    std::shared_ptr<std::size_t> counter_;
    std::mutex& mutex_;
    // A connection occupies its pool thread until it closes, so the thread count limits how many
    // requests can be held together.
    httplib::ThreadPool pool_;
};

}  // namespace

// Returns the raw text between the tags, entities left undecoded, or an empty string when either
// tag is missing. For "<CustomerID>A7</CustomerID>", from is 0 and to is 14, so 14 - 0 - 12 = 2
// characters are taken.
std::string BatchTestServer::customerId(const std::string& body) {
    const std::string open = "<CustomerID>", close = "</CustomerID>";
    const auto from = body.find(open);
    const auto to = body.find(close);
    if (from == std::string::npos || to == std::string::npos) return {};
    return body.substr(from + open.size(), to - from - open.size());
}

BatchTestServer::BatchTestServer()
    : server_(std::make_unique<httplib::Server>()), connections_(std::make_shared<std::size_t>(0)) {
    keepProxiesAway();
    server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
        const Answer answer = handle(request.body);
        response.status = answer.status;
        response.set_content(answer.body, answer.contentType);
        if (!answer.retryAfter.empty()) response.set_header("Retry-After", answer.retryAfter);
    });
    // Room for the most transfers the program runs at once, and some.
    server_->new_task_queue = [this] { return new CountingQueue(connections_, mutex_, 80); };
    server_->set_keep_alive_max_count(100000);
    server_->set_keep_alive_timeout(30);
    server_->set_tcp_nodelay(true);
    int listening = -1;
    // Called inside bind_to_any_port(), while the local it captures by reference is still in
    // scope; this is how the constructor gets the descriptor for listen() below.
    server_->set_socket_options([&listening](int socket) {
        const int on = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        listening = socket;
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the test server could not bind to 127.0.0.1");
    // httplib listens with a backlog of 5; a batch opens up to 64 connections at once, and those
    // the queue drops reach the server only after TCP's retries, or not before a test gives up.
    ::listen(listening, SOMAXCONN);
    thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    if (!server_->is_running()) throw std::runtime_error("the test server did not start");
}

BatchTestServer::~BatchTestServer() {
    {
        // Must precede stop() and the join: the server thread waits for its pool, and a handler
        // still held would keep it there until failingTestBound.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string BatchTestServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/xml.asp";
}

void BatchTestServer::setAnswer(AnswerFunction answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
}

void BatchTestServer::holdWhere(std::function<bool(const std::string&)> held) {
    std::lock_guard lock(mutex_);
    held_ = std::move(held);
    // Lets a test hold again after an earlier release(). The predicate runs with mutex_ locked, so
    // it must not call this object's locking methods.
    released_ = false;
}

void BatchTestServer::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

void BatchTestServer::holdUntilTogether(std::size_t count) {
    std::lock_guard lock(mutex_);
    together_ = count;
}

bool BatchTestServer::waitUntilHolding(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, failingTestBound, [&] { return holding_ >= count; });
}

bool BatchTestServer::waitUntilReceived(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, failingTestBound, [&] { return ids_.size() >= count; });
}

BatchTestServer::Answer BatchTestServer::handle(const std::string& body) {
    const std::string id = customerId(body);
    AnswerFunction answer;
    {
        std::unique_lock lock(mutex_);
        // Recorded before any waiting, so waitUntilReceived() also counts requests that are still
        // held.
        ids_.push_back(id);
        changed_.notify_all();
        ++concurrent_;
        peak_ = std::max(peak_, concurrent_);
        if (together_ > 0) {
            // The wave number tells a finished group from the next. With together_ at 3, two
            // requests wait on wave 0; the third resets the count and moves wave_ to 1, freeing
            // them, while a fourth waits on wave 1.
            const std::size_t wave = wave_;
            if (++waitingTogether_ == together_) {
                waitingTogether_ = 0;
                ++wave_;
                changed_.notify_all();
            } else {
                changed_.wait_for(lock, failingTestBound,
                                  [&] { return wave_ != wave || stopping_; });
            }
        }
        if (held_ && held_(id)) {
            ++holding_;
            changed_.notify_all();
            changed_.wait_for(lock, failingTestBound, [&] { return released_ || stopping_; });
            --holding_;
        }
        // Lowered before the answer is made, so peak_ covers requests waiting here, not time spent
        // in the answer function.
        --concurrent_;
        // Copied under the lock but called outside it, so a slow answer doesn't block other
        // requests.
        answer = answer_;
    }
    if (answer) return answer(id, body);
    return Answer{200, body};
}

std::vector<std::string> BatchTestServer::receivedIds() const {
    std::lock_guard lock(mutex_);
    return ids_;
}

std::map<std::string, std::size_t> BatchTestServer::timesReceived() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::size_t> times;
    for (const std::string& id : ids_) ++times[id];
    return times;
}

std::size_t BatchTestServer::peakConcurrent() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

std::size_t BatchTestServer::connectionCount() const {
    std::lock_guard lock(mutex_);
    return *connections_;
}

}  // namespace pelmatic::test
