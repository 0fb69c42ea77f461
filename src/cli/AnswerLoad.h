#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/HttpResponse.h"
#include "xml/XmlDocument.h"

namespace pelmatic::cli {

// Loads an answer into document as the window does: bytes that are not text in the answer's
// encoding, like text that is not well-formed XML, make it not well-formed. Returns the
// message for that (the window's words), or nothing when document holds the answer.
std::optional<std::string> loadAnswer(XmlDocument& document, const HttpResponse& response,
                                      std::string_view url);

}  // namespace pelmatic::cli
