#include "exchange/Verification.h"

#include <chrono>
#include <exception>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "exchange/ExchangeMessages.h"
#include "http/HttpRequest.h"
#include "text/TextDecoder.h"
#include "tree/ResponseTree.h"

namespace pelmatic {

namespace {

// What the window keeps when an exchange fails, said after what happened.
constexpr const char* previousKept = ".\n\nThe previous answer and the tree are kept.";
constexpr const char* textKept = ".\n\nIts text is kept; the tree still shows the previous answer.";

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "Name: value" lines after the request line, as the record lists them.
std::vector<std::pair<std::string, std::string>> headerPairs(std::string_view block) {
    std::vector<std::pair<std::string, std::string>> pairs;
    bool requestLine = true;
    while (!block.empty()) {
        const std::size_t end = block.find('\n');
        std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (requestLine) {
            requestLine = false;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        pairs.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return pairs;
}

XmlParseError asParseError(const TextDecodeError& error) {
    XmlParseError parseError;
    parseError.reason = error.reason;
    parseError.line = error.line;
    parseError.column = error.column;
    parseError.offset = error.byteOffset;
    return parseError;
}

void fail(Verification& verification, ExchangeOutcome outcome, std::string message) {
    verification.record.outcome = outcome;
    verification.record.failureMessage = std::move(message);
    verification.answerText.clear();
    verification.keepsAnswerText = false;
    verification.document.reset();
    verification.tree.reset();
    verification.needsRoom = false;
}

void outOfMemory(Verification& verification, bool releasedPrevious) {
    fail(verification, ExchangeOutcome::OutOfBudget,
         MemoryBudget::outOfMemoryMessage(verification.record.endpoint, releasedPrevious));
}

void overBudget(Verification& verification, const VerificationBounds& bounds) {
    MemoryBudget::AdoptionResult result;
    result.outcome = MemoryBudget::Adoption::OverBudget;
    result.neededBytes = verification.neededBytes;
    result.releasedPrevious = verification.needsRoom;
    fail(
        verification, ExchangeOutcome::OutOfBudget,
        MemoryBudget::overBudgetMessage(verification.record.endpoint, result, bounds.memoryBudget));
}

// Parses text within the budget into verification's document, and builds the tree when asked.
void parseAnswer(Verification& verification, std::string text, long status,
                 const VerificationBounds& bounds, AnswerUse use) {
    const std::string& url = verification.record.endpoint;
    // The document is bounded before it is parsed, the tree before it is built; an answer too
    // short to come near the budget is not counted. The markup is counted once at most.
    std::optional<std::size_t> documentBytes;
    if (MemoryBudget::documentCostBound(text.size()) > bounds.memoryBudget) {
        documentBytes = MemoryBudget::documentCost(text);
        verification.neededBytes = *documentBytes;
        if (verification.neededBytes > bounds.memoryBudget) return overBudget(verification, bounds);
    }
    auto document = std::make_unique<XmlDocument>();
    document->setAsync(false);
    if (!document->loadXML(text)) {
        if (document->lastError().kind == XmlParseError::Kind::OutOfMemory)
            return outOfMemory(verification, false);
        verification.record.outcome = ExchangeOutcome::NotWellFormed;
        verification.record.failureMessage =
            notWellFormedMessage(url, status, document->lastError()) + textKept;
        verification.answerText = std::move(text);
        verification.keepsAnswerText = true;
        verification.document = std::move(document);
        return;
    }
    verification.record.outcome = ExchangeOutcome::Answered;
    verification.answerText = std::move(text);
    verification.keepsAnswerText = true;
    verification.document = std::move(document);
    if (!use.buildTree) return;
    // Once parsed, what the document took is known: its measured peak stands for the estimate.
    if (!documentBytes) documentBytes = verification.document->lastLoadPeakBytes();
    const std::size_t room = bounds.memoryBudget - std::min(use.heldBytes, bounds.memoryBudget);
    const std::size_t textBytes = verification.answerText.size();
    // An answer whose tree fits at its most is built without a count (the common case: an
    // answer of kilobytes beside a budget of gigabytes).
    if (MemoryBudget::treeCostBound(textBytes) <= room && *documentBytes <= room &&
        MemoryBudget::treeCostBound(textBytes) <= room - *documentBytes)
        return buildTreeAside(verification, bounds);
    verification.neededBytes =
        *documentBytes + MemoryBudget::treeCost(*verification.document, textBytes);
    if (verification.neededBytes > bounds.memoryBudget) return overBudget(verification, bounds);
    if (verification.neededBytes > room) {
        // It fits alone, not beside the answer shown now: that one goes first.
        verification.needsRoom = true;
        return;
    }
    buildTreeAside(verification, bounds);
}

}  // namespace

std::string Verification::summary() const {
    const std::string& message = record.failureMessage;
    const std::size_t end = message.find("\n\n");
    if (end == std::string::npos) return message;
    std::string first = message.substr(0, end);
    if (!first.empty() && first.back() != '.') first += '.';
    return first;
}

void buildTreeAside(Verification& verification, const VerificationBounds& bounds) {
    if (!verification.document) return;
    try {
        auto tree = std::make_unique<TreeView>();
        CreateNodes(*verification.document, *tree);
        verification.tree = std::move(tree);
    } catch (const std::bad_alloc&) {
        outOfMemory(verification, verification.needsRoom);
    } catch (const TreeViewError&) {
        // A tree cannot hold this answer (over 4 GiB of labels or 2^32 nodes): too large.
        overBudget(verification, bounds);
    }
}

Verification concludeTransfer(const std::string& url, HttpResult&& result,
                              const VerificationBounds& bounds, AnswerUse use) {
    const auto concluding = std::chrono::steady_clock::now();
    Verification verification;
    ExchangeRecord& record = verification.record;
    record.endpoint = url;
    record.requestHeaders = headerPairs(result.requestHeaderBlock);
    if ((bounds.cancel && bounds.cancel->load()) ||
        result.failure.kind == HttpFailureKind::Cancelled) {
        // Stopped by the caller: nothing is kept, even an answer that came in just before the
        // transfer saw the flag.
        verification.cancelled = true;
        return verification;
    }
    if (result.failure) {
        record.failureKind = result.failure.kind;
        fail(verification, ExchangeOutcome::NotReached,
             notReachedMessage(url, result.failure.message) + previousKept);
        return verification;
    }

    try {
        HttpResponse& response = result.response;
        record.status = response.status;
        record.reasonPhrase = std::move(response.reasonPhrase);
        record.responseHeaders = std::move(response.headerBlock);
        record.wireBytes = response.wireBytes;
        record.bodyIsText = response.decoded.sameAsBytes;
        record.responseBytes = std::move(response.rawBody);
        record.charset = response.decoded.charset;
        record.charsetSource = response.decoded.source;

        const std::optional<TextDecodeError>& decodeError = response.decoded.error;
        if (decodeError && decodeError->kind == TextDecodeFailure::TooLarge) {
            // The size cap holds for the text as well as for the bytes: a decoding can triple
            // them, and stops once the text passes the cap.
            fail(verification, ExchangeOutcome::OutOfBudget,
                 MemoryBudget::decodedTooLargeMessage(url, bounds.http.maxResponseBytes));
        } else if (decodeError) {
            // Bytes that are not text in the answer's encoding make it not well-formed, as XML
            // has it: the text is kept for a look, the document holds nothing of it.
            record.outcome = ExchangeOutcome::NotWellFormed;
            record.decodeError = decodeError->reason;
            record.failureMessage =
                notWellFormedMessage(url, response.status, asParseError(*decodeError)) + textKept;
            // What is kept for a look holds to the memory budget too.
            boundLook(response.decoded.text, bounds.memoryBudget);
            verification.answerText = std::move(response.decoded.text);
            verification.keepsAnswerText = true;
            verification.document = std::make_unique<XmlDocument>();
            verification.document->loadXML(std::string_view(""));
        } else {
            parseAnswer(verification, std::move(response.decoded.text), response.status, bounds,
                        use);
        }
    } catch (const std::bad_alloc&) {
        outOfMemory(verification, false);
    }
    record.elapsedSeconds =
        std::chrono::duration<double>(result.elapsed).count() + secondsSince(concluding);
    return verification;
}

Verification verify(const std::string& requestText, const std::string& url,
                    const AcceptedEndpoints& endpoints, const VerificationBounds& bounds,
                    AnswerUse use) {
    const auto start = std::chrono::steady_clock::now();
    const auto startedAt = std::chrono::system_clock::now();
    Verification verification;
    verification.record.endpoint = url;
    verification.record.startedAt = startedAt;

    // The request must be a well-formed document before any of it leaves the machine.
    XmlDocument requestDocument;
    requestDocument.setAsync(false);
    const bool requestParsed = requestDocument.loadXML(requestText);
    if (!endpoints.accepts(url)) {
        fail(verification, ExchangeOutcome::Refused, rejectedEndpointMessage(endpoints));
        return verification;
    }
    if (!requestParsed) {
        verification.requestNotWellFormed = true;
        fail(verification, ExchangeOutcome::Refused,
             requestNotWellFormedMessage(requestDocument.lastError()) + previousKept);
        return verification;
    }

    HttpResult result;
    result.url = url;
    std::optional<HttpRequest> request;
    try {
        request.emplace(bounds.http);
        request->setCancelFlag(bounds.cancel);
        request->open("post", url, false);
        request->send(requestText);
        result.response = request->takeResponse();
    } catch (const HttpError& error) {
        result.failure = error.failure();
    } catch (const std::bad_alloc&) {
        // Memory ran out receiving or decoding the answer: told as such, never as a service
        // not reached.
        outOfMemory(verification, false);
    } catch (const std::exception& error) {
        result.failure = {HttpFailureKind::Other, 0, error.what()};
    }
    if (request) result.requestHeaderBlock = request->requestHeaderBlock();
    if (verification.record.outcome == ExchangeOutcome::OutOfBudget) {
        if (bounds.cancel && bounds.cancel->load()) {
            verification = Verification();
            verification.cancelled = true;
            return verification;
        }
        verification.record.requestBody = requestText;
        verification.record.requestHeaders = headerPairs(result.requestHeaderBlock);
        verification.record.elapsedSeconds = secondsSince(start);
        return verification;
    }

    verification = concludeTransfer(url, std::move(result), bounds, use);
    verification.record.startedAt = startedAt;
    verification.record.requestBody = requestText;
    verification.record.elapsedSeconds =
        verification.outcome() == ExchangeOutcome::NotReached ? 0 : secondsSince(start);
    return verification;
}

}  // namespace pelmatic
