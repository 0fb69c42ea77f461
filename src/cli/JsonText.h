#pragma once

#include <string>
#include <string_view>

namespace pelmatic::cli {

// Appends text as a JSON string literal, quotes included (RFC 8259): the quote, the backslash
// and every control character escaped, everything else (valid UTF-8) as it is.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace pelmatic::cli
