#include "sandbox/SandboxServer.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "sandbox/AddressFormatCheck.h"
#include "sandbox/BoundedConnection.h"
#include "sandbox/SandboxAnswer.h"

namespace pelmatic::sandbox {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* loopback = "127.0.0.1";
constexpr const char* xmlType = "text/xml; charset=utf-8";

// The connections accepted but not yet served, over all three ports. When as many wait as can
// be served at once, the accepting thread waits for room before it accepts another: further
// clients then wait in the system's listen queue, and the sandbox holds a bounded number of
// connections however many arrive.
class WaitingRoom {
  public:
    explicit WaitingRoom(std::size_t places) : places_(places) {}
    void enter() {
        std::unique_lock lock(mutex_);
        roomLeft_.wait(lock, [&] { return waiting_ < places_; });
        ++waiting_;
    }
    void leave() {
        {
            std::lock_guard lock(mutex_);
            --waiting_;
        }
        roomLeft_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable roomLeft_;
    std::size_t places_;
    std::size_t waiting_ = 0;
};

// One pool of worker threads for all three ports, so that the limit on connections served at
// once holds over the whole sandbox. Each server's queue hands its jobs to the pool; the pool
// itself is shut down by the sandbox once every server has stopped.
class PoolQueue : public httplib::TaskQueue {
  public:
    PoolQueue(httplib::ThreadPool& pool, WaitingRoom& room, std::atomic<std::size_t>& serving)
        : pool_(pool), room_(room), serving_(serving) {}
    void enqueue(std::function<void()> job) override {
        room_.enter();
        pool_.enqueue([job = std::move(job), &room = room_, &serving = serving_] {
            room.leave();
            ++serving;
            job();
            --serving;
        });
    }
    void shutdown() override {}

  private:
    httplib::ThreadPool& pool_;
    WaitingRoom& room_;
    std::atomic<std::size_t>& serving_;
};

std::unique_ptr<httplib::Server> makeTlsServer(const TlsIdentity& identity,
                                               const ConnectionBounds& bounds,
                                               ConnectionRegistry& registry) {
    BIO* certificateBio = BIO_new_mem_buf(identity.certificatePem.data(),
                                          static_cast<int>(identity.certificatePem.size()));
    BIO* keyBio = BIO_new_mem_buf(identity.privateKeyPem.data(),
                                  static_cast<int>(identity.privateKeyPem.size()));
    X509* certificate =
        certificateBio ? PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(certificateBio);
    BIO_free(keyBio);
    std::unique_ptr<httplib::SSLServer> server;
    if (certificate && key)
        server =
            std::make_unique<BoundedServer<httplib::SSLServer>>(bounds, registry, certificate, key);
    // The server's context takes its own references.
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!server || !server->is_valid())
        throw std::runtime_error("the https endpoint's certificate or key cannot be used");
    return server;
}

// RFC 9112: Content-Length headers (or a list in one) whose values differ, or a value that is
// no number, leave the body's end unknown. Nothing when the request announces no length.
struct AnnouncedLength {
    bool malformed = false;
    std::optional<std::uint64_t> bytes;
};

AnnouncedLength announcedLength(const httplib::Request& request) {
    AnnouncedLength announced;
    const auto [first, last] = request.headers.equal_range("Content-Length");
    for (auto header = first; header != last; ++header) {
        std::string_view values = header->second;
        while (true) {
            const std::size_t comma = values.find(',');
            const std::string_view value = trimmed(values.substr(0, comma));
            std::uint64_t number = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), number);
            if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
                (announced.bytes && *announced.bytes != number)) {
                announced.malformed = true;
                return announced;
            }
            announced.bytes = number;
            if (comma == std::string_view::npos) break;
            values.remove_prefix(comma + 1);
        }
    }
    return announced;
}

// The time of day in UTC to the millisecond, as ISO 8601.
std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(millis));
    return text;
}

// A client's path as it may appear in the log: printable ASCII only, and not too long, so that
// no request can forge or flood a log line.
std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text.substr(0, 200)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (text.size() > 200) out += "...";
    return out.empty() ? "-" : out;
}

// When the request being served on this thread began (each thread serves one at a time).
thread_local Clock::time_point requestStart{};
// How many bytes of its body were read.
thread_local std::size_t requestBytes = 0;

std::string refusalCode(int status) {
    switch (status) {
        case 404:
            return "NotFound";
        case 405:
            return "MethodNotAllowed";
        case 413:
            return "RequestTooLarge";
        default:
            return "BadRequest";
    }
}

}  // namespace

struct SandboxServer::Listeners {
    SandboxSettings settings;
    httplib::ThreadPool pool;
    WaitingRoom waitingRoom;
    std::atomic<std::size_t> serving{0};
    ConnectionBounds bounds;
    ConnectionRegistry registry;
    std::unique_ptr<httplib::Server> http, https, secondHttp;
    int httpPort = 0, httpsPort = 0, secondHttpPort = 0;
    std::vector<std::thread> threads;
    int listeningSockets[3] = {-1, -1, -1};
    std::mutex logMutex;
    bool stopped = false;

    explicit Listeners(SandboxSettings s)
        : settings(std::move(s)),
          pool(std::max<std::size_t>(settings.maxConnections, 1)),
          waitingRoom(std::max<std::size_t>(settings.maxConnections, 1)) {
        bounds.idle = settings.idleTimeout;
        bounds.headers = settings.headerTimeout;
        bounds.read = settings.readTimeout;
    }

    // listening is set to the server's listening socket when bind() makes it.
    void configure(httplib::Server& server, int& listening);
    int bind(httplib::Server& server, const int& listening, int port, const char* which);
    void log(const httplib::Request& request, const httplib::Response& response);
};

void SandboxServer::Listeners::configure(httplib::Server& server, int& listening) {
    const std::size_t limit = settings.maxBodyBytes;
    server.new_task_queue = [this] { return new PoolQueue(pool, waitingRoom, serving); };
    server.set_payload_max_length(limit);
    // The bounds on slow and idle clients are the connection's own (BoundedServer).
    server.set_tcp_nodelay(true);
    // SO_REUSEADDR alone: httplib's default adds SO_REUSEPORT, with which a second sandbox would
    // share the port silently instead of being told that it is taken.
    server.set_socket_options([&listening](socket_t socket) {
        const int on = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        listening = socket;
    });

    // Judged from the headers, before a byte of the body is read: a body that cannot be framed,
    // or one announced over the limit, is refused, and the connection closed with the body
    // unread.
    server.set_pre_routing_handler(
        [limit](const httplib::Request& request, httplib::Response& response) {
            requestStart = Clock::now();
            requestBytes = 0;
            const AnnouncedLength announced = announcedLength(request);
            if (!announced.malformed && !(announced.bytes && *announced.bytes > limit))
                return httplib::Server::HandlerResponse::Unhandled;
            closeAfterThisAnswer = true;
            response.set_header("Connection", "close");
            if (announced.malformed) {
                response.status = 400;
                response.set_content(
                    errorDocument("BadRequest",
                                  "the request's Content-Length headers disagree or are no number"),
                    xmlType);
            } else {
                response.status = 413;  // the error handler words it
            }
            return httplib::Server::HandlerResponse::Handled;
        });
    server.Post("/xml.asp", [this, limit](const httplib::Request&, httplib::Response& response,
                                          const httplib::ContentReader& readContent) {
        // The body is read here, piece by piece, so that the limit holds for a body that
        // announces no length (chunked) as well. What comes over it is read and dropped, so
        // that the next request on the connection starts where it should; only a body past
        // many times the limit ends the reading, and with it the connection.
        std::string body;
        std::size_t received = 0;
        const bool read = readContent([&](const char* data, std::size_t length) {
            received += length;
            if (received <= limit) body.append(data, length);
            return received <= 64 * limit;
        });
        requestBytes = received;
        if (received > limit || (!read && response.status == 413)) {
            response.status = 413;
            return;
        }
        if (!read) {
            response.status = 400;
            return;
        }
        SandboxReply reply = answerVerification(body, settings.databaseDate);
        response.status = reply.status;
        response.set_content(std::move(reply.body), xmlType);
    });
    const httplib::Server::Handler notAllowed = [](const httplib::Request&,
                                                   httplib::Response& response) {
        response.status = 405;
        response.set_header("Allow", "POST");
    };
    server.Get("/xml.asp", notAllowed);
    server.Put("/xml.asp", notAllowed);
    server.Patch("/xml.asp", notAllowed);
    server.Delete("/xml.asp", notAllowed);
    server.Options("/xml.asp", notAllowed);

    // Every refusal that has no document yet (404, 405, 413, a request httplib could not read)
    // gets a short one.
    const httplib::Server::HandlerWithResponse describeRefusal =
        [limit](const httplib::Request& request, httplib::Response& response) {
            if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            std::string message;
            switch (response.status) {
                case 404:
                    message = "there is no " + printable(request.path) + " here; post to /xml.asp";
                    break;
                case 405:
                    message = "/xml.asp takes POST only";
                    break;
                case 413:
                    message = "the request is larger than the limit of " + std::to_string(limit) +
                              " bytes";
                    response.set_header("Connection", "close");
                    break;
                default:
                    message = "the request could not be read as HTTP";
                    break;
            }
            response.set_content(errorDocument(refusalCode(response.status), message), xmlType);
            return httplib::Server::HandlerResponse::Handled;
        };
    server.set_error_handler(describeRefusal);
    server.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        log(request, response);
    });
}

void SandboxServer::Listeners::log(const httplib::Request& request,
                                   const httplib::Response& response) {
    if (!settings.log) return;
    const double ms =
        requestStart == Clock::time_point{}
            ? 0.0
            : std::chrono::duration<double, std::milli>(Clock::now() - requestStart).count();
    requestStart = {};
    const std::size_t bytesIn = std::max(requestBytes, request.body.size());
    requestBytes = 0;
    char line[512];
    std::snprintf(line, sizeof line, "%s %d %s %s in=%zu out=%zu %.2f ms", timestamp().c_str(),
                  response.status, printable(request.method).c_str(),
                  printable(request.path).c_str(), bytesIn, response.body.size(), ms);
    std::lock_guard lock(logMutex);
    settings.log(line);
}

int SandboxServer::Listeners::bind(httplib::Server& server, const int& listening, int port,
                                   const char* which) {
    const int bound = port == 0 ? server.bind_to_any_port(loopback)
                                : (server.bind_to_port(loopback, port) ? port : -1);
    if (bound <= 0)
        throw std::runtime_error(std::string("cannot listen on 127.0.0.1 port ") +
                                 std::to_string(port) + " for the " + which +
                                 " endpoint (is another program using it?)");
    // httplib listens with a backlog of 5: a few clients connecting at once would have their
    // connections dropped and retried a second later. listen() again takes the system's most.
    ::listen(listening, SOMAXCONN);
    threads.emplace_back([&server] { server.listen_after_bind(); });
    // stop() only ends a server that runs: wait (with a bound) until it does.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!server.is_running() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!server.is_running())
        throw std::runtime_error(std::string("the ") + which + " endpoint did not start");
    return bound;
}

SandboxServer::SandboxServer(SandboxSettings settings)
    : listeners_(std::make_unique<Listeners>(std::move(settings))) {
    Listeners& l = *listeners_;
    try {
        l.http = std::make_unique<BoundedServer<httplib::Server>>(l.bounds, l.registry);
        l.https = makeTlsServer(l.settings.tlsIdentity, l.bounds, l.registry);
        l.secondHttp = std::make_unique<BoundedServer<httplib::Server>>(l.bounds, l.registry);
        int* sockets = l.listeningSockets;
        l.configure(*l.http, sockets[0]);
        l.configure(*l.https, sockets[1]);
        l.configure(*l.secondHttp, sockets[2]);
        // Bound in the caller's thread, so that a port in use is reported here.
        l.httpPort = l.bind(*l.http, sockets[0], l.settings.httpPort, "primary http");
        l.httpsPort = l.bind(*l.https, sockets[1], l.settings.httpsPort, "primary https");
        l.secondHttpPort =
            l.bind(*l.secondHttp, sockets[2], l.settings.secondHttpPort, "secondary http");
    } catch (...) {
        stop();  // the pool's threads must be joined before it goes
        throw;
    }
}

SandboxServer::~SandboxServer() { stop(); }

std::size_t SandboxServer::connectionsBeingServed() const { return listeners_->serving.load(); }

int SandboxServer::httpPort() const { return listeners_->httpPort; }
int SandboxServer::httpsPort() const { return listeners_->httpsPort; }
int SandboxServer::secondHttpPort() const { return listeners_->secondHttpPort; }

std::vector<std::string> SandboxServer::urls() const {
    const auto url = [](const char* scheme, int port) {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/xml.asp";
    };
    return {url("http", httpPort()), url("https", httpsPort()), url("http", secondHttpPort())};
}

void SandboxServer::stop() {
    Listeners& l = *listeners_;
    if (l.stopped) return;
    l.stopped = true;
    for (httplib::Server* server : {l.http.get(), l.https.get(), l.secondHttp.get()})
        if (server) server->stop();
    // Every connection open ends now: a worker waiting on a client wakes at once.
    l.registry.stopAll();
    for (std::thread& thread : l.threads) thread.join();
    // The connections still being served finish on the pool before the servers go.
    l.pool.shutdown();
}

}  // namespace pelmatic::sandbox
