#include "CsvLine.h"

#include <csv.h>

namespace pelmatic::cli {

void appendCsvLine(std::string& out, const std::vector<std::string_view>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        const std::string_view field = fields[i];
        if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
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
