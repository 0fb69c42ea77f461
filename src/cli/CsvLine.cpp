#include "CsvLine.h"

#include <csv.h>

namespace pelmatic::cli {

namespace {

// Whether a field must be quoted; a plain loop, since nearly every field is short and plain.
bool needsQuotes(std::string_view field) {
    for (const char c : field)
        if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
    return false;
}

}  // namespace

void appendCsvLine(std::string& out, const std::vector<std::string_view>& fields) {
    std::size_t plainBytes = fields.size() + 2;
    for (const std::string_view field : fields) plainBytes += field.size();
    out.reserve(out.size() + plainBytes);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        const std::string_view field = fields[i];
        if (!needsQuotes(field)) {
            out += field;
            continue;
        }
        // libcsv writes the quoted form: at most twice the field and its two quotes.
        const std::size_t at = out.size();
        out.resize(at + 2 * field.size() + 2);
        const std::size_t written =
            csv_write(out.data() + at, out.size() - at, field.data(), field.size());
        out.resize(at + written);
    }
    out += "\r\n";
}

}  // namespace pelmatic::cli
