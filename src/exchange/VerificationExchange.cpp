#include "exchange/VerificationExchange.h"

#include <chrono>
#include <exception>
#include <optional>

#include "tree/ResponseTree.h"

namespace pelmatic {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string describe(const XmlParseError& error) {
    return error.reason + " (line " + std::to_string(error.line) + ", column " +
           std::to_string(error.column) + ")";
}

}  // namespace

std::string rejectedEndpointMessage(const AcceptedEndpoints& endpoints) {
    return "Please enter correct http address: " + endpoints.primary();
}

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
        context.notify(
            "The request is not well-formed XML: " + describe(requestDocument.lastError()) +
            ".\n\nNothing was sent; the previous answer and the tree are kept.");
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
        context.notify("Could not reach " + url + ": " + *failure +
                       "\n\nThe previous answer and the tree are kept.");
        return 0;
    }

    XmlDocument& response = context.state.ResponseDocument();
    response.setAsync(false);
    context.state.receivingxmltext = request->takeResponseText();
    if (!response.loadXML(context.state.receivingxmltext)) {
        context.notify("The answer from " + url + " (HTTP status " +
                       std::to_string(request->status()) +
                       ") is not well-formed XML: " + describe(response.lastError()) +
                       ".\n\nIts text is kept; the tree still shows the previous answer.");
        return secondsSince(start);
    }
    CreateNodes(response, context.tree);
    return secondsSince(start);
}

}  // namespace pelmatic
