#include "exchange/VerificationExchange.h"

#include <chrono>
#include <exception>
#include <optional>

#include "exchange/ExchangeMessages.h"
#include "tree/ResponseTree.h"

namespace pelmatic {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

double VerifyXML(const std::string& sendingxmltext, const std::string& url,
                 ExchangeContext& context) {
    const auto start = std::chrono::steady_clock::now();

    // The request must be a well-formed document before any of it leaves the machine.
    XmlDocument requestDocument;
    requestDocument.setAsync(false);
    const bool requestParsed = requestDocument.loadXML(sendingxmltext);

    if (!context.endpoints.accepts(url)) {
        context.notify(rejectedEndpointMessage(context.endpoints));
        return 0;
    }
    if (!requestParsed) {
        context.notify(requestNotWellFormedMessage(requestDocument.lastError()) +
                       ".\n\nThe previous answer and the tree are kept.");
        return 0;
    }

    std::optional<std::string> failure;
    // Made inside the transfer, so that the first one, which loads the HTTP component, does
    // so on the worker thread too.
    std::optional<HttpRequest> request;
    const auto transfer = [&] {
        try {
            request.emplace(context.httpOptions);
            request->open("post", url, false);
            request->send(sendingxmltext);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    };
    if (context.runBlocking)
        context.runBlocking(transfer);
    else
        transfer();
    if (failure) {
        context.notify(notReachedMessage(url, *failure) +
                       "\n\nThe previous answer and the tree are kept.");
        return 0;
    }

    XmlDocument& response = context.state.ResponseDocument();
    response.setAsync(false);
    context.state.receivingxmltext = request->takeResponseText();
    if (!response.loadXML(context.state.receivingxmltext)) {
        context.notify(notWellFormedMessage(url, request->status(), response.lastError()) +
                       ".\n\nIts text is kept; the tree still shows the previous answer.");
        return secondsSince(start);
    }
    CreateNodes(response, context.tree);
    return secondsSince(start);
}

}  // namespace pelmatic
