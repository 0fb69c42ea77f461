#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelmatic::cli {

// Appends one CSV record (RFC 4180: CRLF at the end; a field quoted, its quotes doubled, when it
// holds a comma, a quote, a carriage return or a line feed) to out.
void appendCsvLine(std::string& out, const std::vector<std::string_view>& fields);

}  // namespace pelmatic::cli
