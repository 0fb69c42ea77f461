#include "CsvLine.h"

#include <csv.h>

#include <algorithm>

namespace pelmatic::cli {

namespace {

// The bytes that make a field need quotes.
bool quotedFor(char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

// Appends the line when no field needs quotes, as nearly every line of the results file: each
// byte is checked as it is copied, in one pass with no call a field (a line is some ninety
// short fields). Otherwise leaves out as it was and returns false.
bool appendPlainLine(std::string& out, const std::vector<std::string_view>& fields) {
    const std::size_t at = out.size();
    // The fields, a comma between each two, and the line break.
    std::size_t bytes = fields.empty() ? 2 : fields.size() + 1;
    for (const std::string_view field : fields) bytes += field.size();
    out.resize(at + bytes);
    char* to = out.data() + at;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) *to++ = ',';
        for (const char c : fields[i]) {
            if (quotedFor(c)) {
                out.resize(at);
                return false;
            }
            *to++ = c;
        }
    }
    *to++ = '\r';
    *to++ = '\n';
    return true;
}

}  // namespace

void appendCsvLine(std::string& out, const std::vector<std::string_view>& fields) {
    if (appendPlainLine(out, fields)) return;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        const std::string_view field = fields[i];
        if (std::none_of(field.begin(), field.end(), quotedFor)) {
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
