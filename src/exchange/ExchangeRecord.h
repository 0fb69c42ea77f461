#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "http/HttpFailure.h"
#include "text/TextDecoder.h"

namespace pelmatic {

// How the last exchange ended. An exchange the caller cancelled (the window closing) leaves
// no record: the previous one stays.
enum class ExchangeOutcome { None, Refused, NotReached, NotWellFormed, OutOfBudget, Answered };

// What one call of VerifyXML sent and got back, for a developer to look at: the request exactly
// as posted and the answer exactly as received. Filled by VerifyXML whichever way it ends.
struct ExchangeRecord {
    ExchangeOutcome outcome = ExchangeOutcome::None;
    std::string endpoint;
    std::chrono::system_clock::time_point startedAt{};
    double elapsedSeconds = 0;
    // The message the user was told, empty when the answer was shown.
    std::string failureMessage;
    // Why the service was not reached (NotReached), by kind.
    HttpFailureKind failureKind = HttpFailureKind::None;

    std::string requestBody;  // the bytes posted
    std::vector<std::pair<std::string, std::string>> requestHeaders;

    long status = 0;
    std::string reasonPhrase;
    std::string responseHeaders;  // the header block as received, status line first
    std::size_t wireBytes = 0;    // the body's size on the wire
    // The body as received. Empty with bodyIsText set when the bytes are the decoded text
    // (an answer in UTF-8 without a byte order mark), so a large answer is never held twice.
    std::string responseBytes;
    bool bodyIsText = false;
    std::string charset;
    CharsetSource charsetSource = CharsetSource::None;
    // Why the answer's bytes are not text, when they are not.
    std::string decodeError;
};

}  // namespace pelmatic
