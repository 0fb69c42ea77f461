#pragma once

#include <chrono>
#include <optional>
#include <random>
#include <string_view>

#include "http/HttpTransferPool.h"

namespace pelmatic::cli {

// When a batch sends a record again: after a failure that may pass (the service not reached
// for a reason that can change, or an answer of 429, 502, 503 or 504), once the back-off has
// passed, or the Retry-After the service asked for.
namespace RetryTiming {

// The first wait; each retry doubles it, up to maxBackOff, and jitter takes a random part
// of it off so that many clients do not come back in step.
inline constexpr std::chrono::milliseconds firstBackOff{500};
inline constexpr std::chrono::milliseconds maxBackOff{30'000};
// The longest Retry-After honoured: a service that asks for more is waited on this long.
inline constexpr std::chrono::seconds maxRetryAfter{300};

bool worthRetrying(const HttpResult& result);

// The wait before retry number `retry` (1 for the first) of a record whose exchange ended in
// result: the larger of the back-off with jitter and the answer's Retry-After.
std::chrono::milliseconds delay(unsigned retry, const HttpResult& result, std::mt19937_64& random);

// The Retry-After of a header block, in seconds from now: delay-seconds or an HTTP date.
std::optional<std::chrono::seconds> retryAfter(std::string_view headerBlock,
                                               std::chrono::system_clock::time_point now);

}  // namespace RetryTiming

}  // namespace pelmatic::cli
