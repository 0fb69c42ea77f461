/*
 * Runs a real HTTP or HTTPS server on a loopback port picked by the system, records the requests
 * that reach its handler and replies with what the current answer function returns. Both
 * constructors end in start(), which registers the handler, binds, launches the listening thread
 * and waits until the server runs. Handlers run on pool threads while the test reads requests or
 * swaps the answer, so requests_ and answer_ are touched under mutex_.
 */
#include "LoopbackHttpServer.h"

#include <httplib.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include "ProxyEnvironment.h"

namespace pelmatic::test {

namespace {

// Taking both end iterators makes strings of different lengths unequal. The casts are needed
// because std::tolower is undefined for negative char values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Hands each accepted connection to a thread pool, counting them on the way.
class CountingQueue : public httplib::TaskQueue {
  public:
    CountingQueue(std::shared_ptr<std::atomic<std::size_t>> counter, std::size_t threads)
        : counter_(std::move(counter)), pool_(threads) {}
    void enqueue(std::function<void()> job) override {
        // Counted before a pool thread picks the job up, so connections still waiting for a thread
        // are included.
        ++*counter_;
        pool_.enqueue(std::move(job));
    }
    void shutdown() override { pool_.shutdown(); }

  private:
    std::shared_ptr<std::atomic<std::size_t>> counter_;
    httplib::ThreadPool pool_;
};

std::unique_ptr<httplib::Server> makeTlsServer(const TlsIdentity& identity) {
    // The BIO reads the PEM text in place without copying it, so identity must stay alive until
    // both parses are done.
    BIO* certificateBio = BIO_new_mem_buf(identity.certificatePem.data(),
                                          static_cast<int>(identity.certificatePem.size()));
    BIO* keyBio = BIO_new_mem_buf(identity.privateKeyPem.data(),
                                  static_cast<int>(identity.privateKeyPem.size()));
    X509* certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(certificateBio);
    BIO_free(keyBio);
    if (!certificate || !key) {
        // Either pointer may be null here; both free functions accept null, so whichever one did
        // parse is released.
        X509_free(certificate);
        EVP_PKEY_free(key);
        throw std::runtime_error("the test server's TLS identity does not read back");
    }
    // The server's context takes its own references.
    auto server = std::make_unique<httplib::SSLServer>(certificate, key);
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!server->is_valid()) throw std::runtime_error("the test TLS server did not start");
    return server;
}

}  // namespace

// The first matching header wins. An absent header gives nullopt, which keeps it distinct from one
// sent with an empty value.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

CannedAnswer xmlAnswer(std::string body, int status) {
    CannedAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

LoopbackHttpServer::LoopbackHttpServer(AnswerFunction answer)
    : server_(std::make_unique<httplib::Server>()),
      connections_(std::make_shared<std::atomic<std::size_t>>(0)),
      answer_(std::move(answer)) {
    start();
}

LoopbackHttpServer::LoopbackHttpServer(const TlsIdentity& identity, AnswerFunction answer)
    : server_(makeTlsServer(identity)),
      secure_(true),
      connections_(std::make_shared<std::atomic<std::size_t>>(0)),
      answer_(std::move(answer)) {
    start();
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // Stopping comes first because it makes listen_after_bind() return; the join would otherwise
    // wait on a loop that never ends. Handlers use this object's members, so the thread must be
    // finished before they are destroyed.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void LoopbackHttpServer::start() {
    keepProxiesAway();

    const httplib::Server::Handler handler = [this](const httplib::Request& request,
                                                    httplib::Response& response) {
        ReceivedRequest received;
        received.method = request.method;
        // The target keeps the query, which path lacks: for "/a?b=1" the target is "/a?b=1" and
        // path is "/a".
        received.path = request.target.empty() ? request.path : request.target;
        for (const auto& [key, value] : request.headers) received.headers.emplace_back(key, value);
        received.body = request.body;
        AnswerFunction answer;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the answer is made, so a test can see the request while its answer
            // function is still blocking.
            requests_.push_back(received);
            // Copied so that it is called outside the lock; a slow answer then holds up neither
            // other handlers nor a test calling requests().
            answer = answer_;
        }
        const CannedAnswer canned = answer ? answer(received) : xmlAnswer("<Answer/>");
        response.status = canned.status;
        for (const auto& [key, value] : canned.headers) response.set_header(key, value);
        if (canned.chunked) {
            // The provider runs after this handler has returned, when canned is gone, so the
            // lambda keeps its own copy of the body.
            response.set_chunked_content_provider(
                canned.contentType, [body = canned.body](std::size_t, httplib::DataSink& sink) {
                    // Several chunks, as a streaming service would send them.
                    constexpr std::size_t piece = 4096;
                    // One call writes the whole body: 10000 bytes go out as 4096, 4096 and 1808.
                    for (std::size_t at = 0; at < body.size(); at += piece)
                        sink.write(body.data() + at, std::min(piece, body.size() - at));
                    sink.done();
                    return true;
                });
        } else if (canned.contentType.empty()) {
            // Assigned directly because set_content() would also set a Content-Type header, here
            // an empty one.
            response.body = canned.body;
        } else {
            response.set_content(canned.body, canned.contentType);
        }
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Patch(".*", handler);
    server_->Delete(".*", handler);
    server_->Options(".*", handler);

    // The server owns and deletes the queue, while the counter is shared with this object and so
    // outlives it.
    server_->new_task_queue = [counter = connections_] { return new CountingQueue(counter, 8); };
    // One request per connection, so a client's second request has to connect again and is counted
    // again.
    server_->set_keep_alive_max_count(1);
    server_->set_read_timeout(2, 0);
    server_->set_write_timeout(2, 0);
    // Small answers go out at once rather than waiting on Nagle's algorithm (benchmarks).
    server_->set_tcp_nodelay(true);

    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the test server could not bind to 127.0.0.1");
    // listen_after_bind() blocks until the server is stopped, hence a thread of its own.
    thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
    // stop() only works on a running server; connections made before then wait in the backlog.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!server_->is_running()) throw std::runtime_error("the test server did not start");
}

std::string LoopbackHttpServer::url(std::string_view path, std::string_view host) const {
    return std::string(secure_ ? "https://" : "http://") + std::string(host) + ":" +
           std::to_string(port_) + std::string(path);
}

// Applies to requests handled from now on; a handler that has already copied the old function
// still answers with it.
void LoopbackHttpServer::setAnswer(AnswerFunction answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
}

void LoopbackHttpServer::answerWith(CannedAnswer answer) {
    setAnswer([answer = std::move(answer)](const ReceivedRequest&) { return answer; });
}

std::vector<ReceivedRequest> LoopbackHttpServer::requests() const {
    // The caller gets a snapshot, which later requests do not change.
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackHttpServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

}  // namespace pelmatic::test
