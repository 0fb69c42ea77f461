#include "http/HttpRequest.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <curl/curl.h>

#include <mutex>
#include "text/TextDecoder.h"

namespace pelmatic {

namespace {

using Clock = std::chrono::steady_clock;

// A server may send headers without end; more than this is no service's answer.
constexpr std::size_t maxHeaderBytes = std::size_t{1} << 20;
// The smallest step by which the room for a body of unknown size grows.
constexpr std::size_t minimumGrowth = std::size_t{64} << 10;

std::string describeSize(std::size_t bytes) {
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string describeDuration(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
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

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// libcurl's global set-up is not thread-safe and must run once before any handle is made; the
// first request may be made on a worker thread, so it runs under a once-flag.
void initialiseCurlOnce() {
    static std::once_flag once;
    static CURLcode started = CURLE_OK;
    std::call_once(once, [] { started = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (started != CURLE_OK)
        throw HttpError(std::string("the HTTP component could not start: ") +
                        curl_easy_strerror(started));
}

}  // namespace

// The easy handle and everything libcurl reads while it works: the header list, the error
// buffer and the state of the running transfer. Released together, whichever way send() ends.
struct HttpRequest::Handle {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    std::size_t limit = 0;
    std::string body;
    std::size_t headerBytes = 0;
    bool tooLarge = false;
    bool headersTooLarge = false;
    Clock::time_point lastActivity;

    Handle() {
        easy = curl_easy_init();
        multi = curl_multi_init();
        if (!easy || !multi) {
            release();
            throw HttpError("the HTTP component could not start");
        }
    }
    ~Handle() { release(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    void release() {
        if (multi) curl_multi_cleanup(multi);
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
        multi = nullptr;
        easy = nullptr;
        headers = nullptr;
    }

    template <typename Value>
    void set(CURLoption option, Value value) {
        const CURLcode result = curl_easy_setopt(easy, option, value);
        if (result != CURLE_OK)
            throw HttpError(std::string("the HTTP component refused a setting: ") +
                            curl_easy_strerror(result));
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto& self = *static_cast<Handle*>(user);
        const std::size_t length = size * count;
        self.lastActivity = Clock::now();
        if (length > self.limit - self.body.size()) {
            self.tooLarge = true;
            return 0;  // anything but length aborts the transfer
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
        return length;
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        (void)data;
        auto& self = *static_cast<Handle*>(user);
        const std::size_t length = size * count;
        self.lastActivity = Clock::now();
        self.headerBytes += length;
        if (self.headerBytes > maxHeaderBytes) {
            self.headersTooLarge = true;
            return 0;
        }
        return length;
    }
};

HttpRequest::HttpRequest(HttpOptions options) : options_(std::move(options)) {
    initialiseCurlOnce();
    handle_ = std::make_unique<Handle>();
}

HttpRequest::~HttpRequest() = default;

void HttpRequest::open(std::string_view method, std::string_view url, bool async) {
    if (!equalsIgnoringCase(method, "post"))
        throw std::invalid_argument("only the POST method is supported, not \"" +
                                    std::string(method) + "\"");
    if (async) throw std::invalid_argument("only synchronous requests are supported");
    // libcurl reads the URL up to its first NUL; one inside would send elsewhere than typed.
    if (url.find('\0') != std::string_view::npos)
        throw std::invalid_argument("the URL contains a NUL character");
    method_ = "POST";
    url_ = std::string(url);
    responseText_.clear();
    contentType_.clear();
    status_ = 0;
}

void HttpRequest::send(std::string_view body) {
    if (method_.empty()) throw std::logic_error("HttpRequest::send called before open");
    Handle& h = *handle_;
    curl_easy_reset(h.easy);
    responseText_.clear();
    contentType_.clear();
    status_ = 0;
    h.body.clear();
    h.headerBytes = 0;
    h.tooLarge = false;
    h.headersTooLarge = false;
    h.limit = options_.maxResponseBytes;
    h.errorBuffer[0] = '\0';

    h.set(CURLOPT_URL, url_.c_str());
    // The contact data goes to the address typed and nowhere else: no other scheme, no
    // redirect (a 3xx answer is an answer like any other).
    h.set(CURLOPT_PROTOCOLS_STR, "http,https");
    h.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    h.set(CURLOPT_FOLLOWLOCATION, 0L);
    h.set(CURLOPT_NOSIGNAL, 1L);  // the transfer may run on a worker thread
    h.set(CURLOPT_SSL_VERIFYPEER, 1L);
    h.set(CURLOPT_SSL_VERIFYHOST, 2L);
    h.set(CURLOPT_ERRORBUFFER, h.errorBuffer);
    h.set(CURLOPT_USERAGENT, "Pelmatic");

    if (!options_.caBundlePath.empty()) {
        // Trust the extra authorities besides the system's: a blob replaces libcurl's default
        // bundle file, so the blob carries that file too.
        std::string extra = readFile(options_.caBundlePath);
        if (extra.empty())
            throw HttpError("the certificate file " + options_.caBundlePath + " could not be read");
        std::string bundle;
        char* defaultBundle = nullptr;
        if (curl_easy_getinfo(h.easy, CURLINFO_CAINFO, &defaultBundle) == CURLE_OK && defaultBundle)
            bundle = readFile(defaultBundle);
        bundle += '\n';
        bundle += extra;
        curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
        h.set(CURLOPT_CAINFO_BLOB, &blob);
    }

    const auto connectMs = std::max<long long>(1, options_.connectTimeout.count());
    h.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs));
    h.set(CURLOPT_TIMEOUT_MS,
          static_cast<long>(std::max<long long>(options_.transferTimeout.count(), 1)));
    // An answer announced larger than the cap is refused before its body; the body callback
    // counts the rest (a chunked answer announces nothing).
    h.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.maxResponseBytes));

    curl_slist_free_all(h.headers);
    h.headers = nullptr;
    for (const char* header : {"Content-Type: text/xml; charset=utf-8", "Expect:"}) {
        curl_slist* list = curl_slist_append(h.headers, header);
        if (!list) throw HttpError("out of memory for the request headers");
        h.headers = list;
    }
    h.set(CURLOPT_HTTPHEADER, h.headers);
    h.set(CURLOPT_POST, 1L);
    // Never a null pointer here: libcurl would then read the body from stdin.
    h.set(CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    h.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));

    h.set(CURLOPT_WRITEFUNCTION, &Handle::onBody);
    h.set(CURLOPT_WRITEDATA, &h);
    h.set(CURLOPT_HEADERFUNCTION, &Handle::onHeader);
    h.set(CURLOPT_HEADERDATA, &h);

    const CURLMcode added = curl_multi_add_handle(h.multi, h.easy);
    if (added != CURLM_OK) throw HttpError(curl_multi_strerror(added));
    struct Detach {
        Handle& h;
        ~Detach() { curl_multi_remove_handle(h.multi, h.easy); }
    } detach{h};

    // The transfer is driven here rather than by curl_easy_perform so that the stall bound is
    // kept to the millisecond: libcurl's own low-speed check looks only once a second.
    const auto stallTimeout = std::max(options_.stallTimeout, std::chrono::milliseconds{1});
    const int pollMs = static_cast<int>(std::clamp<long long>(stallTimeout.count() / 4, 1, 100));
    CURLcode result = CURLE_OK;
    bool finished = false;
    bool stalled = false;
    bool connected = false;
    curl_off_t uploaded = 0;
    std::string multiError;
    h.lastActivity = Clock::now();
    while (!finished) {
        int running = 0;
        const CURLMcode performed = curl_multi_perform(h.multi, &running);
        if (performed != CURLM_OK) {
            multiError = curl_multi_strerror(performed);
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(h.multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == h.easy) {
                result = message->data.result;
                finished = true;
            }
        }
        if (finished) break;

        // Until the connection (and TLS) is up, the connect bound is libcurl's to keep. After
        // that, any byte moving either way counts as progress.
        const auto now = Clock::now();
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(h.easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        curl_off_t sent = 0;
        curl_easy_getinfo(h.easy, CURLINFO_SIZE_UPLOAD_T, &sent);
        if (!connected) {
            connected = pretransfer > 0;
            h.lastActivity = now;
        }
        if (sent != uploaded) {
            uploaded = sent;
            h.lastActivity = now;
        }
        if (connected && now - h.lastActivity >= stallTimeout) {
            stalled = true;
            break;
        }
        const CURLMcode polled = curl_multi_poll(h.multi, nullptr, 0, pollMs, nullptr);
        if (polled != CURLM_OK) {
            multiError = curl_multi_strerror(polled);
            break;
        }
    }

    // Whatever went wrong, nothing of a partial answer is kept.
    std::string reason;
    if (h.tooLarge || (finished && result == CURLE_FILESIZE_EXCEEDED)) {
        reason =
            "the answer was larger than the limit of " + describeSize(options_.maxResponseBytes);
    } else if (h.headersTooLarge) {
        reason = "the answer's headers were larger than " + describeSize(maxHeaderBytes);
    } else if (stalled) {
        reason =
            "no data moved for " + describeDuration(stallTimeout) + "; the transfer was abandoned";
    } else if (!multiError.empty()) {
        reason = multiError;
    } else if (!finished) {
        reason = "the transfer ended without a result";
    } else if (result != CURLE_OK) {
        reason = h.errorBuffer[0] != '\0' ? std::string(h.errorBuffer) : curl_easy_strerror(result);
    }
    if (!reason.empty()) {
        std::string().swap(h.body);
        throw HttpError(reason);
    }

    long code = 0;
    curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &code);
    status_ = code;
    const char* type = nullptr;
    if (curl_easy_getinfo(h.easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        contentType_ = type;
    responseText_ = std::move(h.body);
    h.body = std::string();
    decodeResponseBodyInPlace(responseText_, contentType_);
}

}  // namespace pelmatic
