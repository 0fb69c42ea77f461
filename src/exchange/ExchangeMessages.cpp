/*
 * Builds the sentences shown for a failed exchange from an address, a status or a parse error.
 * Both messages about malformed XML get their reason and position from describeParseError, so a
 * change there alters both.
 */
#include "exchange/ExchangeMessages.h"

namespace pelmatic {

// Only the primary endpoint is named, even when the list accepts others.
std::string rejectedEndpointMessage(const AcceptedEndpoints& endpoints) {
    return rejectedEndpointMessage(endpoints.primary());
}

std::string rejectedEndpointMessage(std::string_view primaryEndpoint) {
    // These words are the program's fixed answer to an address it does not accept.
    return "Please enter correct http address: " + std::string(primaryEndpoint);
}

std::string describeParseError(const XmlParseError& error) {
    return error.reason + " (line " + std::to_string(error.line) + ", column " +
           std::to_string(error.column) + ")";
}

std::string requestNotWellFormedMessage(const XmlParseError& error) {
    return "The request is not well-formed XML: " + describeParseError(error) +
           ". Nothing was sent";
}

std::string notReachedMessage(std::string_view url, std::string_view reason) {
    // The views are copied into strings because + does not join a std::string and a string_view.
    return "Could not reach " + std::string(url) + ": " + std::string(reason);
}

std::string notWellFormedMessage(std::string_view url, long status, const XmlParseError& error) {
    return "The answer from " + std::string(url) + " (HTTP status " + std::to_string(status) +
           ") is not well-formed XML: " + describeParseError(error);
}

}  // namespace pelmatic
