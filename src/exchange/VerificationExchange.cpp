#include "exchange/VerificationExchange.h"

#include <chrono>
#include <exception>
#include <new>
#include <optional>

#include "exchange/ExchangeMessages.h"
#include "exchange/MemoryBudget.h"
#include "tree/ResponseTree.h"

namespace pelmatic {

namespace {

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

}  // namespace

double VerifyXML(const std::string& sendingxmltext, const std::string& url,
                 ExchangeContext& context) {
    const auto start = std::chrono::steady_clock::now();
    ExchangeRecord record;
    record.endpoint = url;
    record.startedAt = std::chrono::system_clock::now();
    // Keeps the record of this call, whichever way it ends, with the message the user got.
    const auto tell = [&](ExchangeOutcome outcome, std::string message, double elapsed) {
        record.outcome = outcome;
        record.elapsedSeconds = elapsed;
        record.failureMessage = message;
        context.state.lastExchange = std::move(record);
        if (!message.empty()) context.notify(message);
        return elapsed;
    };

    // The request must be a well-formed document before any of it leaves the machine.
    XmlDocument requestDocument;
    requestDocument.setAsync(false);
    const bool requestParsed = requestDocument.loadXML(sendingxmltext);

    if (!context.endpoints.accepts(url))
        return tell(ExchangeOutcome::Refused, rejectedEndpointMessage(context.endpoints), 0);
    if (!requestParsed)
        return tell(ExchangeOutcome::Refused,
                    requestNotWellFormedMessage(requestDocument.lastError()) +
                        ".\n\nThe previous answer and the tree are kept.",
                    0);

    std::optional<HttpError> failure;
    bool outOfMemory = false;
    // Made inside the transfer, so that the first one, which sets libcurl up, does so on the
    // worker thread too.
    std::optional<HttpRequest> request;
    std::string requestHeaders;
    const auto transfer = [&] {
        try {
            request.emplace(context.httpOptions);
            request->setCancelFlag(context.cancel);
            request->open("post", url, false);
            request->send(sendingxmltext);
        } catch (const HttpError& error) {
            failure = error;
        } catch (const std::bad_alloc&) {
            // Memory ran out receiving or decoding the answer: told as such, never as a
            // service not reached.
            outOfMemory = true;
        } catch (const std::exception& error) {
            failure = HttpError({HttpFailureKind::Other, 0, error.what()});
        }
        if (request) requestHeaders = request->requestHeaderBlock();
    };
    if (context.runBlocking)
        context.runBlocking(transfer);
    else
        transfer();

    record.requestBody = sendingxmltext;
    record.requestHeaders = headerPairs(requestHeaders);
    const bool cancelled = context.cancel && context.cancel->load();
    if (cancelled || (failure && failure->kind() == HttpFailureKind::Cancelled)) {
        // The caller stopped it (the window is closing): nothing of it is kept or told, even
        // when the answer came in just before the transfer saw the flag.
        return 0;
    }
    if (failure) {
        record.failureKind = failure->kind();
        return tell(ExchangeOutcome::NotReached,
                    notReachedMessage(url, failure->what()) +
                        "\n\nThe previous answer and the tree are kept.",
                    0);
    }

    if (outOfMemory)
        return tell(ExchangeOutcome::OutOfBudget, MemoryBudget::outOfMemoryMessage(url, false),
                    secondsSince(start));

    HttpResponse response = request->takeResponse();
    record.status = response.status;
    record.reasonPhrase = response.reasonPhrase;
    record.responseHeaders = std::move(response.headerBlock);
    record.wireBytes = response.wireBytes;
    record.bodyIsText = response.decoded.sameAsBytes;
    record.responseBytes = std::move(response.rawBody);
    record.charset = response.decoded.charset;
    record.charsetSource = response.decoded.source;

    XmlDocument& document = context.state.ResponseDocument();
    document.setAsync(false);
    if (response.decoded.error) {
        // Bytes that are not text in the answer's encoding make it not well-formed, as XML
        // has it: the text is kept for a look, the document holds nothing of it.
        context.state.receivingxmltext = std::move(response.decoded.text);
        record.decodeError = response.decoded.error->reason;
        document.loadXML(std::string_view());
        return tell(
            ExchangeOutcome::NotWellFormed,
            notWellFormedMessage(url, response.status, asParseError(*response.decoded.error)) +
                ".\n\nIts text is kept; the tree still shows the previous answer.",
            secondsSince(start));
    }
    // The size cap holds for the text as well as for the bytes: a decoding can double them.
    if (response.decoded.text.size() > context.httpOptions.maxResponseBytes)
        return tell(ExchangeOutcome::OutOfBudget,
                    MemoryBudget::decodedTooLargeMessage(url, response.decoded.text.size(),
                                                         context.httpOptions.maxResponseBytes),
                    secondsSince(start));
    // The answer becomes the shown one whole, or not at all (see MemoryBudget).
    const auto adopted = MemoryBudget::adoptAnswer(response.decoded.text, context.state,
                                                   context.tree, context.memoryBudget);
    switch (adopted.outcome) {
        case MemoryBudget::Adoption::NotWellFormed:
            return tell(ExchangeOutcome::NotWellFormed,
                        notWellFormedMessage(url, response.status, document.lastError()) +
                            ".\n\nIts text is kept; the tree still shows the previous answer.",
                        secondsSince(start));
        case MemoryBudget::Adoption::OverBudget:
            return tell(ExchangeOutcome::OutOfBudget,
                        MemoryBudget::overBudgetMessage(url, adopted, context.memoryBudget),
                        secondsSince(start));
        case MemoryBudget::Adoption::OutOfMemory:
            return tell(ExchangeOutcome::OutOfBudget,
                        MemoryBudget::outOfMemoryMessage(url, adopted.releasedPrevious),
                        secondsSince(start));
        case MemoryBudget::Adoption::Shown:
            break;
    }
    return tell(ExchangeOutcome::Answered, {}, secondsSince(start));
}

}  // namespace pelmatic
