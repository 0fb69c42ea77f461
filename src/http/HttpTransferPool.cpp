#include "http/HttpTransferPool.h"

#include <curl/curl.h>

#ifdef __linux__
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>

#include "http/SocketWatch.h"
#include "text/AsciiCase.h"

namespace pelmatic {

namespace {

using Clock = std::chrono::steady_clock;

// The smallest step by which the room for a body of unknown size grows.
constexpr std::size_t minimumGrowth = std::size_t{64} << 10;
// How long the loop waits for the network before it looks at the caller's flags again.
constexpr int pollSliceMs = 100;

// How long after the last byte known to have moved a connection is looked at for a stall:
// soon enough that a stall is told within a sixtieth of its bound (a second at the default
// minute), and no sooner, since a look asks the kernel about every busy transfer.
std::chrono::milliseconds stallLookInterval(std::chrono::seconds bound) {
    return std::clamp<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(bound) / 60,
        std::chrono::milliseconds(100), std::chrono::milliseconds(1000));
}

std::string describeSize(std::size_t bytes) {
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// As the user's guide words the bounds: "30 s", "60 s", "10 min".
std::string describeDuration(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    if (ms >= 300'000 && ms % 60'000 == 0) return std::to_string(ms / 60'000) + " min";
    if (ms >= 1000 && ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

HttpFailure failure(HttpFailureKind kind, std::string message, int curlCode = 0) {
    return HttpFailure{kind, curlCode, std::move(message)};
}

// Sets options on a handle one after another; after the first that libcurl refuses, the rest
// are not tried, and the refusal is kept to be reported.
struct HandleSettings {
    CURL* easy;
    CURLcode set = CURLE_OK;

    template <typename Value>
    void operator()(CURLoption name, Value value) {
        if (set == CURLE_OK) set = curl_easy_setopt(easy, name, value);
    }
    bool refused() const { return set != CURLE_OK; }
    HttpFailure refusal() const {
        return failure(
            HttpFailureKind::Other,
            std::string("the HTTP component refused a setting: ") + curl_easy_strerror(set), set);
    }
};

// libcurl's global set-up is not thread-safe and must run once before any handle is made; the
// first transfer may start on a worker thread, so it runs under a once-flag.
void initialiseCurlOnce() {
    static std::once_flag once;
    static CURLcode started = CURLE_OK;
    std::call_once(once, [] { started = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (started != CURLE_OK)
        throw HttpError(failure(
            HttpFailureKind::Other,
            std::string("the HTTP component could not start: ") + curl_easy_strerror(started),
            started));
}

// "HTTP/1.1 404 Not Found\r\n" -> "Not Found".
std::string reasonPhraseOf(std::string_view headerBlock) {
    std::string_view line = headerBlock.substr(0, headerBlock.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t afterVersion = line.find(' ');
    if (afterVersion == std::string_view::npos) return {};
    const std::size_t afterStatus = line.find(' ', afterVersion + 1);
    if (afterStatus == std::string_view::npos) return {};
    return std::string(line.substr(afterStatus + 1));
}

}  // namespace

const char* toString(HttpFailureKind kind) {
    switch (kind) {
        case HttpFailureKind::None:
            return "None";
        case HttpFailureKind::Unusable:
            return "Unusable";
        case HttpFailureKind::Resolve:
            return "Resolve";
        case HttpFailureKind::Connect:
            return "Connect";
        case HttpFailureKind::ConnectTimeout:
            return "ConnectTimeout";
        case HttpFailureKind::Tls:
            return "Tls";
        case HttpFailureKind::Stall:
            return "Stall";
        case HttpFailureKind::TransferTimeout:
            return "TransferTimeout";
        case HttpFailureKind::TooLarge:
            return "TooLarge";
        case HttpFailureKind::Broken:
            return "Broken";
        case HttpFailureKind::Protocol:
            return "Protocol";
        case HttpFailureKind::Cancelled:
            return "Cancelled";
        case HttpFailureKind::Other:
            return "Other";
    }
    return "?";
}

namespace {

// One easy handle and everything libcurl reads while it works on a job: the error buffer and
// the answer as it arrives. Reused from job to job.
struct Transfer {
    CURL* easy = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    bool busy = false;

    HttpJob job;
    Clock::time_point started;
    std::size_t limit = 0;
    std::size_t headerLimit = 0;
    std::string body;
    std::string headerBlock;
    std::string requestHeaderBlock;
    std::size_t headerBytes = 0;
    bool tooLarge = false;
    bool headersTooLarge = false;
    bool aborted = false;
    // The stall bound's clock: the last time a byte moved either way, counted from the request's
    // first byte. libcurl's own low-speed check counts only the body's bytes.
    Clock::time_point lastByteMoved{};
    std::uint64_t bytesSeen = 0;
    // Whether the last look found the connection's bytes where the look before left them, with
    // no callback telling of a byte since: until then, its next look is due a look interval
    // after the last byte known to have moved, and only then at the stall bound.
    bool bytesSettled = false;
    // The socket of the connection this handle opened last, while it is open. A transfer on a
    // connection that another handle opened is judged by libcurl's callbacks alone.
    curl_socket_t socket = CURL_SOCKET_BAD;
    SocketWatch* watch = nullptr;  // the pool's, told of the connections this handle opens
    bool stalled = false;
    bool configured = false;  // the settings every job shares are on the handle

    Transfer() : easy(curl_easy_init()) {
        if (!easy)
            throw HttpError(failure(HttpFailureKind::Other, "the HTTP component could not start"));
    }
    ~Transfer() { curl_easy_cleanup(easy); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    void moved() {
        lastByteMoved = Clock::now();
        bytesSettled = false;
    }

    void clearAnswer() {
        std::string().swap(body);
        std::string().swap(headerBlock);
        std::string().swap(requestHeaderBlock);
        headerBytes = 0;
        tooLarge = false;
        headersTooLarge = false;
        aborted = false;
        lastByteMoved = {};
        bytesSeen = 0;
        bytesSettled = false;
        stalled = false;
        errorBuffer[0] = '\0';
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto& self = *static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        if (length > self.limit - self.body.size()) {
            self.tooLarge = true;
            return CURL_WRITEFUNC_ERROR;
        }
        if (self.body.empty()) {
            // Room for the announced size at once, so that the body is never copied.
            curl_off_t announced = -1;
            curl_easy_getinfo(self.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            if (announced > 0 && static_cast<std::size_t>(announced) <= self.limit)
                self.body.reserve(static_cast<std::size_t>(announced));
        }
        const std::size_t needed = self.body.size() + length;
        if (needed > self.body.capacity()) {
            // An answer of unknown size doubles its room, in steps that end exactly at the
            // cap: the last step copies half the cap into the whole of it, rather than the cap
            // into twice the cap as plain doubling would.
            std::size_t room = self.limit;
            while (room / 2 >= needed && room / 2 >= minimumGrowth) room /= 2;
            self.body.reserve(room);
        }
        self.body.append(data, length);
        self.moved();
        return length;
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto& self = *static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        // Counted over every answer of the exchange, 1xx ones included.
        self.headerBytes += length;
        if (self.headerBytes > self.headerLimit) {
            self.headersTooLarge = true;
            return 0;
        }
        const std::string_view line(data, length);
        // A new status line starts the block of the answer that counts (after a 1xx one).
        if (ascii::startsWithIgnoringCase(line, "HTTP/")) self.headerBlock.clear();
        self.headerBlock.append(line);
        self.moved();
        return length;
    }

    // The request's headers exactly as they went out, and every byte that moves, status line,
    // headers and chunk framing included: libcurl tells both only to a debug callback.
    static int onDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
        auto& self = *static_cast<Transfer*>(user);
        switch (type) {
            case CURLINFO_HEADER_OUT:
                if (self.job.keepRequestHeaders) self.requestHeaderBlock.append(data, size);
                self.moved();
                break;
            case CURLINFO_HEADER_IN:
            case CURLINFO_DATA_IN:
            case CURLINFO_DATA_OUT:
            case CURLINFO_SSL_DATA_IN:
            case CURLINFO_SSL_DATA_OUT:
                // Once the request has begun: before that the connect bound is the one that counts.
                if (self.lastByteMoved != Clock::time_point{}) self.moved();
                break;
            default:
                break;
        }
        return 0;
    }

    static int onSocketOpened(void* user, curl_socket_t opened, curlsocktype purpose) {
        if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
        auto& self = *static_cast<Transfer*>(user);
        self.socket = opened;
        self.watch->opened(opened);
        return CURL_SOCKOPT_OK;
    }
    static int onSocketClosing(void* user, curl_socket_t closing) {
        auto& self = *static_cast<Transfer*>(user);
        if (self.socket == closing) self.socket = CURL_SOCKET_BAD;
        self.watch->closing(closing);
        return ::close(closing);
    }

    // The connection is there (new or reused) and the request is about to go: the stall bound
    // starts counting. Verbose mode, and with it the debug callback, is on only for a job that
    // keeps its request's headers: its messages cost a batch most of its processor time.
    static int onRequestStarting(void* user, char*, char*, int, int) {
        auto& self = *static_cast<Transfer*>(user);
        if (self.lastByteMoved == Clock::time_point{}) self.moved();
        return CURL_PREREQFUNC_OK;
    }

    // libcurl hands a header on only once its whole line is in, so a status line trickled a
    // byte at a time would look silent; the kernel's count of the connection's bytes tells
    // each byte, framing and TLS included.
    void lookAtTheConnection(Clock::time_point now) {
        if (lastByteMoved == Clock::time_point{}) return;
        const std::uint64_t bytes = bytesOnTheConnection();
        bytesSettled = bytes == bytesSeen;
        if (bytesSettled) return;
        bytesSeen = bytes;
        lastByteMoved = now;
    }

    std::uint64_t bytesOnTheConnection() const {
#ifdef __linux__
        if (socket == CURL_SOCKET_BAD) return bytesSeen;
        tcp_info info{};
        socklen_t length = sizeof info;
        if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return bytesSeen;
        return info.tcpi_bytes_received + info.tcpi_bytes_acked;
#else
        return bytesSeen;
#endif
    }

    bool stalledAt(Clock::time_point now, std::chrono::seconds bound) const {
        return lastByteMoved != Clock::time_point{} && now - lastByteMoved >= bound;
    }
    // When its connection is to be looked at next (max: its request has not begun).
    Clock::time_point nextLookAt(std::chrono::seconds bound) const {
        if (lastByteMoved == Clock::time_point{}) return Clock::time_point::max();
        return lastByteMoved +
               (bytesSettled ? std::chrono::milliseconds(bound) : stallLookInterval(bound));
    }
};

}  // namespace

struct HttpTransferPool::State {
    HttpOptions options;
    std::size_t maxParallel;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    // The system's authorities and the extra ones of options.caBundlePath, read once.
    std::string caBundle;
    std::vector<std::unique_ptr<Transfer>> transfers;
    // The running loop's abort flag, which ends an answer's decoding too.
    const std::atomic<bool>* abort = nullptr;
    // The sockets libcurl asks to have watched, and when its timer runs out (max: no timer).
    // libcurl is woken only for the sockets that are ready and for its timer: with 64 jobs, a
    // wait over every connection and a pass over every transfer after it, three and a half
    // times an answer, sent the next requests later than the service allowed.
    SocketWatch watch;
    Clock::time_point timerAt = Clock::time_point::max();

    State(HttpOptions o, std::size_t parallel)
        : options(std::move(o)), maxParallel(std::max<std::size_t>(parallel, 1)) {
        initialiseCurlOnce();
        multi = curl_multi_init();
        for (const char* header : {"Content-Type: text/xml; charset=utf-8", "Expect:"}) {
            curl_slist* list = curl_slist_append(headers, header);
            if (!list) break;
            headers = list;
        }
        if (!multi || !headers || !watch.valid()) {
            release();
            throw HttpError(failure(HttpFailureKind::Other, "the HTTP component could not start"));
        }
        curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(maxParallel));
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(maxParallel));
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &State::onSocket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, static_cast<void*>(this));
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &State::onTimer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, static_cast<void*>(this));
    }
    ~State() { release(); }

    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void release() {
        for (auto& transfer : transfers)
            if (transfer->busy) curl_multi_remove_handle(multi, transfer->easy);
        // The cached connections close here, each telling the transfer that opened it: those
        // go after them.
        if (multi) curl_multi_cleanup(multi);
        transfers.clear();
        if (headers) curl_slist_free_all(headers);
        multi = nullptr;
        headers = nullptr;
    }

    static_assert(SocketWatch::In == CURL_POLL_IN && SocketWatch::Out == CURL_POLL_OUT &&
                  SocketWatch::InOut == CURL_POLL_INOUT && SocketWatch::Remove == CURL_POLL_REMOVE);
    static int onSocket(CURL*, curl_socket_t socket, int what, void* user, void*) {
        return static_cast<State*>(user)->watch.want(socket, what) ? 0 : -1;
    }
    static int onTimer(CURLM*, long timeoutMs, void* user) {
        auto& self = *static_cast<State*>(user);
        self.timerAt = timeoutMs < 0 ? Clock::time_point::max()
                                     : Clock::now() + std::chrono::milliseconds(timeoutMs);
        return 0;
    }

    void act(curl_socket_t socket, int events) {
        int running = 0;
        const CURLMcode acted = curl_multi_socket_action(multi, socket, events, &running);
        if (acted != CURLM_OK)
            throw HttpError(failure(HttpFailureKind::Other, curl_multi_strerror(acted)));
    }
    // Lets libcurl run the transfers whose timer has run out (a handle just added among them).
    void actOnTimer() {
        if (timerAt > Clock::now()) return;
        timerAt = Clock::time_point::max();
        act(CURL_SOCKET_TIMEOUT, 0);
    }
    // Waits until `until` at the latest (max: no bound) for a watched socket or libcurl's
    // timer, and lets libcurl act on what is ready.
    void waitAndAct(Clock::time_point until) {
        until = std::min(until, timerAt);
        int waitMs = -1;
        if (until != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            waitMs = static_cast<int>(std::clamp<long long>(left.count(), 0, 24 * 3600 * 1000));
        }
        std::array<epoll_event, 64> ready;
        const int count = watch.wait(ready, waitMs);
        if (count < 0)
            throw HttpError(failure(HttpFailureKind::Other, "waiting for the network failed"));
        for (int i = 0; i < count; ++i) {
            const std::uint32_t seen = ready[i].events;
            // An error or a hang-up is found by trying the socket, as libcurl does by itself.
            const bool broken = (seen & (EPOLLERR | EPOLLHUP)) != 0;
            act(ready[i].data.fd, ((seen & EPOLLIN) || broken ? CURL_CSELECT_IN : 0) |
                                      ((seen & EPOLLOUT) || broken ? CURL_CSELECT_OUT : 0));
        }
        actOnTimer();
    }

    Transfer& idleTransfer() {
        for (auto& transfer : transfers)
            if (!transfer->busy) return *transfer;
        transfers.push_back(std::make_unique<Transfer>());
        transfers.back()->watch = &watch;
        return *transfers.back();
    }

    // Sets the handle up for the job and hands it to the multi handle; a failure means it was
    // not started.
    HttpFailure configure(Transfer& t);
    HttpFailure start(Transfer& t, HttpJob job);
    HttpResult finish(Transfer& t, CURLcode code);
    HttpFailure classify(const Transfer& t, CURLcode code) const;
    void dropAll();
};

HttpFailure HttpTransferPool::State::configure(Transfer& t) {
    CURL* easy = t.easy;
    HandleSettings option{easy};
    // The contact data goes to the address asked for and nowhere else: no other scheme, no
    // redirect (a 3xx answer is an answer like any other).
    option(CURLOPT_PROTOCOLS_STR, "http,https");
    option(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    option(CURLOPT_FOLLOWLOCATION, 0L);
    // One request per connection is all the service speaks; HTTP/2 would gain nothing and can
    // lose an answer sent before the request's body was read.
    option(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    option(CURLOPT_NOSIGNAL, 1L);  // transfers may run on a worker thread
    option(CURLOPT_SSL_VERIFYPEER, 1L);
    option(CURLOPT_SSL_VERIFYHOST, 2L);
    option(CURLOPT_ERRORBUFFER, t.errorBuffer);
    option(CURLOPT_USERAGENT, "Pelmatic");
    option(CURLOPT_PRIVATE, static_cast<void*>(&t));

    if (!options.caBundlePath.empty()) {
        if (caBundle.empty()) {
            // A blob replaces libcurl's default bundle file, so the blob carries that file too.
            std::string extra = readFile(options.caBundlePath);
            if (extra.empty())
                return failure(
                    HttpFailureKind::Tls,
                    "the certificate file " + options.caBundlePath + " could not be read");
            char* defaultBundle = nullptr;
            if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &defaultBundle) == CURLE_OK &&
                defaultBundle)
                caBundle = readFile(defaultBundle);
            caBundle += '\n';
            caBundle += extra;
        }
        curl_blob blob{caBundle.data(), caBundle.size(), CURL_BLOB_NOCOPY};
        option(CURLOPT_CAINFO_BLOB, &blob);
    }

    // libcurl's own bounds on the connection and the whole exchange; the stall bound is the
    // run loop's, judged on every byte (see Transfer::onDebug).
    option(CURLOPT_CONNECTTIMEOUT_MS,
           static_cast<long>(std::max<long long>(1, options.connectTimeout.count())));
    option(CURLOPT_TIMEOUT_MS,
           static_cast<long>(std::max<long long>(1, options.transferTimeout.count())));
    // An answer announced larger than the cap is refused before its body; the body callback
    // counts the rest (a chunked answer announces nothing).
    option(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxResponseBytes));

    option(CURLOPT_HTTPHEADER, headers);
    option(CURLOPT_POST, 1L);
    option(CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    option(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    option(CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    option(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    option(CURLOPT_DEBUGFUNCTION, &Transfer::onDebug);
    option(CURLOPT_DEBUGDATA, static_cast<void*>(&t));
    option(CURLOPT_SOCKOPTFUNCTION, &Transfer::onSocketOpened);
    option(CURLOPT_SOCKOPTDATA, static_cast<void*>(&t));
    option(CURLOPT_CLOSESOCKETFUNCTION, &Transfer::onSocketClosing);
    option(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&t));
    option(CURLOPT_PREREQFUNCTION, &Transfer::onRequestStarting);
    option(CURLOPT_PREREQDATA, static_cast<void*>(&t));
    if (option.refused()) return option.refusal();
    t.configured = true;
    return {};
}

HttpFailure HttpTransferPool::State::start(Transfer& t, HttpJob job) {
    t.job = std::move(job);
    t.started = Clock::now();
    t.clearAnswer();
    t.limit = options.maxResponseBytes;
    t.headerLimit = options.maxHeaderBytes;
    // libcurl reads the URL up to its first NUL; one inside would send elsewhere than asked.
    if (t.job.url.find('\0') != std::string::npos)
        return failure(HttpFailureKind::Unusable, "the address contains a NUL character");
    // Everything that is the same for every job is set once a handle; libcurl keeps a handle's
    // settings from one transfer to the next.
    if (!t.configured)
        if (HttpFailure notConfigured = configure(t)) return notConfigured;

    CURL* easy = t.easy;
    HandleSettings option{easy};
    option(CURLOPT_URL, t.job.url.c_str());
    // Never a null pointer here: libcurl would then read the body from stdin.
    option(CURLOPT_POSTFIELDS, t.job.body.empty() ? "" : t.job.body.data());
    option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.job.body.size()));
    // The debug callback, which alone is told the request's headers, is called only while
    // verbose is on; it prints nothing of its own.
    option(CURLOPT_VERBOSE, t.job.keepRequestHeaders ? 1L : 0L);
    if (option.refused()) return option.refusal();

    const CURLMcode added = curl_multi_add_handle(multi, easy);
    if (added != CURLM_OK) return failure(HttpFailureKind::Other, curl_multi_strerror(added));
    t.busy = true;
    return {};
}

HttpFailure HttpTransferPool::State::classify(const Transfer& t, CURLcode code) const {
    using Kind = HttpFailureKind;
    if (t.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return failure(
            Kind::TooLarge,
            "the answer was larger than the limit of " + describeSize(options.maxResponseBytes),
            code);
    if (t.headersTooLarge)
        return failure(Kind::TooLarge,
                       "the answer's headers were larger than the limit of " +
                           describeSize(options.maxHeaderBytes),
                       code);
    if (t.aborted || code == CURLE_ABORTED_BY_CALLBACK)
        return failure(Kind::Cancelled, "the transfer was cancelled", code);
    if (t.stalled)
        return failure(Kind::Stall,
                       "the answer came slower than one byte a second for " +
                           describeDuration(options.stallTimeout) +
                           ", so the transfer was abandoned",
                       code);
    if (code == CURLE_OK) {
        // libcurl hands on an answer whose last status is 1xx (101 Switching Protocols that
        // nobody asked for) as if it were final.
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200)
            return failure(Kind::Protocol,
                           "the server's answer is not valid HTTP (a " + std::to_string(status) +
                               " answer, which this request did not ask for)",
                           code);
        return {};
    }

    const std::string detail =
        t.errorBuffer[0] != '\0' ? std::string(t.errorBuffer) : curl_easy_strerror(code);
    const auto withDetail = [&](Kind kind, const std::string& words) {
        return failure(kind, words + " (" + detail + ")", code);
    };
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.started);
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(t.easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    const bool connected = pretransfer > 0;

    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            // Said of an address's scheme, or of an answer without a status line (HTTP/0.9).
            if (connected)
                return withDetail(Kind::Protocol, "the server's answer is not valid HTTP");
            [[fallthrough]];
        case CURLE_URL_MALFORMAT:
            return withDetail(Kind::Unusable,
                              "the address cannot be used: only http and https addresses are");
        case CURLE_COULDNT_RESOLVE_HOST:
            return withDetail(Kind::Resolve, "the host name was not found");
        case CURLE_COULDNT_RESOLVE_PROXY:
            return withDetail(Kind::Resolve, "the proxy's host name was not found");
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
            // Which of libcurl's timers reports a connection that never came up varies; the
            // clock and the connection's state tell it apart.
            if (code == CURLE_OPERATION_TIMEDOUT && elapsed >= options.transferTimeout &&
                options.transferTimeout < options.connectTimeout)
                return failure(Kind::TransferTimeout,
                               "the exchange took longer than the limit of " +
                                   describeDuration(options.transferTimeout),
                               code);
            if (!connected &&
                (code == CURLE_OPERATION_TIMEDOUT || elapsed >= options.connectTimeout))
                return failure(
                    Kind::ConnectTimeout,
                    "no connection was made within " + describeDuration(options.connectTimeout),
                    code);
            if (code == CURLE_COULDNT_CONNECT)
                return withDetail(Kind::Connect,
                                  "the connection was refused or the host cannot be reached");
            // Connected, and the stall bound is judged apart: libcurl's one remaining timer is
            // the whole exchange's.
            return failure(Kind::TransferTimeout,
                           "the exchange took longer than the limit of " +
                               describeDuration(options.transferTimeout),
                           code);
        case CURLE_PROXY:
            return withDetail(Kind::Connect, "the proxy did not make the connection");
        case CURLE_PEER_FAILED_VERIFICATION:
            return withDetail(Kind::Tls, "the server's certificate was not accepted");
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return withDetail(Kind::Tls, "the secure connection could not be made");
        case CURLE_GOT_NOTHING:
            return withDetail(Kind::Broken, "the server closed the connection without answering");
        case CURLE_PARTIAL_FILE:
            return withDetail(Kind::Broken,
                              "the connection closed before the whole answer had arrived");
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return withDetail(Kind::Broken,
                              "the connection broke off before the whole answer had arrived");
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_BAD_CONTENT_ENCODING:
            return withDetail(Kind::Protocol, "the server's answer is not valid HTTP");
        default:
            return failure(Kind::Other, detail, code);
    }
}

HttpResult HttpTransferPool::State::finish(Transfer& t, CURLcode code) {
    curl_multi_remove_handle(multi, t.easy);
    t.busy = false;
    HttpResult result;
    result.id = t.job.id;
    result.url = std::move(t.job.url);
    std::string().swap(t.job.body);
    result.elapsed = Clock::now() - t.started;
    result.failure = classify(t, code);
    result.requestHeaderBlock = std::move(t.requestHeaderBlock);
    if (result.failure) {
        // Nothing of an answer that did not arrive whole is kept.
        t.clearAnswer();
        return result;
    }
    HttpResponse& response = result.response;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &response.status);
    const char* type = nullptr;
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        response.contentType = type;
    response.headerBlock = std::move(t.headerBlock);
    response.reasonPhrase = reasonPhraseOf(response.headerBlock);
    response.wireBytes = t.body.size();
    // The text holds to the cap its bytes held to: a decoding stops once it passes it.
    response.decoded = decodeAnswer(t.body, response.contentType,
                                    {.maxLookBytes = options.maxResponseBytes,
                                     .cancel = abort,
                                     .maxTextBytes = options.maxResponseBytes});
    if (response.decoded.error && response.decoded.error->kind == TextDecodeFailure::Cancelled) {
        result.failure = failure(HttpFailureKind::Cancelled, "the transfer was cancelled");
        result.response = {};
        t.clearAnswer();
        return result;
    }
    response.rawBody = std::move(t.body);
    t.clearAnswer();
    return result;
}

void HttpTransferPool::State::dropAll() {
    for (auto& transfer : transfers) {
        if (!transfer->busy) continue;
        curl_multi_remove_handle(multi, transfer->easy);
        transfer->busy = false;
        transfer->clearAnswer();
    }
}

HttpTransferPool::HttpTransferPool(HttpOptions options, std::size_t maxParallel)
    : state_(std::make_unique<State>(std::move(options), maxParallel)) {}

HttpTransferPool::~HttpTransferPool() = default;
HttpTransferPool::HttpTransferPool(HttpTransferPool&&) noexcept = default;
HttpTransferPool& HttpTransferPool::operator=(HttpTransferPool&&) noexcept = default;

std::size_t HttpTransferPool::maxParallel() const { return state_->maxParallel; }

void HttpTransferPool::run(const NextJob& next, const Finished& finished, HttpPoolControl control) {
    State& s = *state_;
    s.abort = control.abort;
    if (!s.watch.setWake(control.wake))
        throw HttpError(failure(HttpFailureKind::Other, "the HTTP component could not start"));
    // The caller's eventfd is watched for this run alone.
    struct Unwatch {
        SocketWatch& watch;
        ~Unwatch() { watch.setWake(-1); }
    } unwatch{s.watch};
    const auto isSet = [](const std::atomic<bool>* flag) {
        return flag && flag->load(std::memory_order_acquire);
    };
    std::size_t active = 0;
    bool exhausted = false;
    // When next() is to be asked again, after it had no job for now (while waiting is set).
    bool waiting = false;
    Clock::time_point askAt{};
    // When the connections are next looked at for a stall: a look asks the kernel about every
    // busy transfer, so it is made when the first of them would reach its bound, or a look
    // interval after its request began or its bytes were last seen moving (a status line
    // trickled a byte at a time, which no callback tells), never at every answer (64 jobs made
    // it most of a batch's processor time).
    Clock::time_point nextStallLook{};
    try {
        while (true) {
            while (!exhausted && active < s.maxParallel && !isSet(control.stopTaking) &&
                   !isSet(control.abort)) {
                if (waiting && Clock::now() < askAt) break;
                waiting = false;
                std::optional<HttpJob> job = next();
                if (!job) {
                    const std::optional<Clock::time_point> again =
                        control.askAgainAt ? control.askAgainAt() : std::nullopt;
                    // Waiting for a transfer to end makes sense only while one is under way.
                    if (!again || (*again == Clock::time_point::max() && active == 0)) {
                        exhausted = true;
                    } else {
                        waiting = true;
                        askAt = *again;
                    }
                    break;
                }
                Transfer& transfer = s.idleTransfer();
                const std::uint64_t id = job->id;
                std::string url = job->url;
                HttpFailure notStarted = s.start(transfer, std::move(*job));
                if (notStarted) {
                    HttpResult result;
                    result.id = id;
                    result.url = std::move(url);
                    result.failure = std::move(notStarted);
                    std::string().swap(transfer.job.body);
                    finished(std::move(result));
                    continue;
                }
                ++active;
            }
            const bool waitingToAsk =
                waiting && !exhausted && !isSet(control.stopTaking) && !isSet(control.abort);
            if (active == 0 && !waitingToAsk) break;

            if (isSet(control.abort)) {
                // Reported at once, without waiting for libcurl to look at the flag.
                for (auto& transfer : s.transfers) {
                    if (!transfer->busy) continue;
                    transfer->aborted = true;
                    HttpResult result = s.finish(*transfer, CURLE_ABORTED_BY_CALLBACK);
                    --active;
                    finished(std::move(result));
                }
                continue;
            }

            s.actOnTimer();
            int queued = 0;
            bool freed = false;
            while (CURLMsg* message = curl_multi_info_read(s.multi, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                void* owner = nullptr;
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
                auto* transfer = static_cast<Transfer*>(owner);
                HttpResult result = s.finish(*transfer, message->data.result);
                --active;
                freed = true;
                finished(std::move(result));
            }
            if (const auto now = Clock::now(); now >= nextStallLook) {
                for (auto& transfer : s.transfers) {
                    if (!transfer->busy) continue;
                    transfer->lookAtTheConnection(now);
                    if (!transfer->stalledAt(now, s.options.stallTimeout)) continue;
                    transfer->stalled = true;
                    HttpResult result = s.finish(*transfer, CURLE_OPERATION_TIMEDOUT);
                    --active;
                    freed = true;
                    finished(std::move(result));
                }
                // The busy transfers say when the next look is due, before the loop waits.
                nextStallLook = Clock::time_point::max();
            }
            // A transfer that ended may have made a job ready (its record's retry, room in an
            // ordered window): next() is asked again.
            if (freed) waiting = false;
            if (active == 0 && !waitingToAsk) continue;
            // Room that a transfer left is filled before waiting: else the next job waits for
            // the next event on the other transfers' sockets, a whole poll slice when they are
            // idle (a slow answer held every other job back by 100 ms).
            if (freed && !exhausted && !isSet(control.stopTaking)) continue;
            // Woken when a flag is set, the loop sleeps until a socket, libcurl's timer, a job,
            // the caller or a stall bound needs it: a batch that waits on the service wakes
            // for nothing.
            Clock::time_point until = control.wake >= 0
                                          ? Clock::time_point::max()
                                          : Clock::now() + std::chrono::milliseconds(pollSliceMs);
            if (waiting) until = std::min(until, askAt);
            if (control.beforeWait) until = std::min(until, control.beforeWait());
            for (const auto& transfer : s.transfers)
                if (transfer->busy)
                    nextStallLook =
                        std::min(nextStallLook, transfer->nextLookAt(s.options.stallTimeout));
            s.waitAndAct(std::min(until, nextStallLook));
        }
    } catch (...) {
        s.dropAll();
        throw;
    }
}

}  // namespace pelmatic
