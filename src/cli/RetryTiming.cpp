/*
 * Decides whether an exchange is worth another attempt and how long to wait first. worthRetrying()
 * judges by the kind of failure or, where there was none, by the HTTP status. delay() takes a
 * jittered exponential back-off and lengthens it to what retryAfter() reads from the answer's
 * headers, up to a cap. No state is kept here: the caller passes in the retry number and the
 * random generator.
 */
#include "RetryTiming.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <string>

#include "text/AsciiCase.h"

namespace pelmatic::cli::RetryTiming {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // Header lines are split at '\n' alone, so the '\r' before it is still at the end here.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

bool worthRetrying(const HttpResult& result) {
    switch (result.failure.kind) {
        case HttpFailureKind::None: {
            const long status = result.response.status;
            return status == 429 || status == 502 || status == 503 || status == 504;
        }
        // What can change from one attempt to the next: a name server, a service starting
        // up or overloaded, a connection cut. An unusable address, a certificate refused or an
        // answer too large fail the same way every time.
        case HttpFailureKind::Resolve:
        case HttpFailureKind::Connect:
        case HttpFailureKind::ConnectTimeout:
        case HttpFailureKind::Stall:
        case HttpFailureKind::TransferTimeout:
        case HttpFailureKind::Broken:
            return true;
        default:
            return false;
    }
}

std::optional<std::chrono::seconds> retryAfter(std::string_view headerBlock,
                                               std::chrono::system_clock::time_point now) {
    while (!headerBlock.empty()) {
        const std::size_t end = headerBlock.find('\n');
        const std::string_view line = headerBlock.substr(0, end);
        headerBlock =
            end == std::string_view::npos ? std::string_view() : headerBlock.substr(end + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos ||
            !ascii::equalsIgnoringCase(trimmed(line.substr(0, colon)), "Retry-After"))
            continue;
        const std::string_view value = trimmed(line.substr(colon + 1));
        long long seconds = 0;
        const auto [rest, error] =
            std::from_chars(value.data(), value.data() + value.size(), seconds);
        // The whole value must be a number that is not negative: "120" gives 120 s, while "120 s"
        // and "-5" go on to the date form, fail there and give nothing.
        if (error == std::errc() && rest == value.data() + value.size() && seconds >= 0)
            return std::chrono::seconds(seconds);
        // An HTTP date (IMF-fixdate): "Sun, 06 Nov 1994 08:49:37 GMT".
        std::tm when{};
        const std::string text(value);
        const char* parsed = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &when);
        if (!parsed || *parsed != '\0') return std::nullopt;
        // timegm() takes the fields as UTC, where mktime() would apply the local time zone.
        const auto at = std::chrono::system_clock::from_time_t(::timegm(&when));
        // Rounded up so that the wait does not end before the date: 1.2 s ahead gives 2 s, and a
        // date already past gives 0.
        return std::max(std::chrono::seconds(0), std::chrono::ceil<std::chrono::seconds>(at - now));
    }
    return std::nullopt;
}

std::chrono::milliseconds delay(unsigned retry, const HttpResult& result, std::mt19937_64& random) {
    std::chrono::milliseconds backOff = firstBackOff;
    // Retry 1 keeps 500 ms, retry 2 gets 1000, and retry 7 reaches 32000, which the next line cuts
    // to 30000. Stopping at the cap keeps a large retry number from overflowing the product.
    for (unsigned i = 1; i < retry && backOff < maxBackOff; ++i) backOff *= 2;
    backOff = std::min(backOff, maxBackOff);
    // Half of it, and a random share of the other half.
    std::uniform_int_distribution<long long> jitter(0, backOff.count() / 2);
    // For the first retry this is 250 ms plus 0 to 250 ms.
    std::chrono::milliseconds wait(backOff.count() / 2 + jitter(random));
    if (!result.failure) {
        // Retry-After can only lengthen the wait: 10 s replaces a first back-off of at most 500
        // ms, and 600 s is cut to 300 s.
        if (const auto asked =
                retryAfter(result.response.headerBlock, std::chrono::system_clock::now()))
            wait = std::max<std::chrono::milliseconds>(wait, std::min(*asked, maxRetryAfter));
    }
    return wait;
}

}  // namespace pelmatic::cli::RetryTiming
