#pragma once

#include <string>
#include <string_view>

namespace pelmatic {

// Why libxml2 refused a document, told in this program's words from the parser's error code
// (never the parser's own message, which changes between its versions). text and offset are
// the document and where the parser found the fault, for the few reasons that name what stands
// there (offset is moved back to a reference the parser had read past); inDoctype says whether
// the parser was reading the DOCTYPE.
std::string describeParseError(int code, std::string_view text, std::size_t& offset,
                               bool inDoctype);

// The reason for a reference to an entity other than the predefined ones; marker is '&' or '%'.
std::string describeEntityReference(char marker, std::string_view name, bool declared);

}  // namespace pelmatic
