#pragma once

#include "xml/WellFormednessCheck.h"

#include <optional>
#include <string_view>

namespace pelmatic {

// The first well-formedness fault in text from its start to the end of its DOCTYPE (the
// internal subset included), as libxml2 judges it; nothing after the DOCTYPE is read. No
// external DTD or entity is loaded, nothing is fetched, and the declared encoding is ignored:
// text is UTF-8. Meant for documents that have a DOCTYPE at all.
std::optional<WellFormednessFault> findDocumentTypeFault(std::string_view text);

}  // namespace pelmatic
