#pragma once

#include <string>
#include <string_view>

#include "shared/AcceptedEndpoints.h"
#include "xml/XmlDocument.h"

namespace pelmatic {

// The words the user is told about one exchange, shared by the window and the command-line
// verifier so that both say the same. Each ends without a full stop; what the caller kept
// (the previous answer, the tree) is the caller's to add.

// An address that is not one of the accepted endpoints.
std::string rejectedEndpointMessage(const AcceptedEndpoints& endpoints);
std::string rejectedEndpointMessage(std::string_view primaryEndpoint);

// The request text did not parse, so nothing was sent.
std::string requestNotWellFormedMessage(const XmlParseError& error);

// The service was not reached, or its answer did not arrive whole; reason is the transfer's.
std::string notReachedMessage(std::string_view url, std::string_view reason);

// An answer arrived but is not well-formed XML (or its bytes do not decode).
std::string notWellFormedMessage(std::string_view url, long status, const XmlParseError& error);

// "reason (line L, column C)".
std::string describeParseError(const XmlParseError& error);

}  // namespace pelmatic
