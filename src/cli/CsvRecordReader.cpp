#include "CsvRecordReader.h"

#include <csv.h>

#include <new>
#include <utility>

#include "text/Utf8.h"

namespace pelmatic::cli {

namespace {

// RFC 4180: spaces are part of a field. libcsv trims them from unquoted fields unless told
// that no character is a space.
int noSpaces(unsigned char) { return 0; }

constexpr int eof = std::char_traits<char>::eof();

// A record without a quote is its fields between the commas: nothing in it can be malformed
// (its line break is not part of it). Splitting it takes a third of the instructions of
// libcsv's parse, which calls back a byte at a time; records with quotes go to libcsv.
void splitUnquoted(std::string_view bytes, std::vector<std::string>& fields) {
    for (;;) {
        const std::size_t comma = bytes.find(',');
        fields.emplace_back(bytes.substr(0, comma));
        if (comma == std::string_view::npos) return;
        bytes.remove_prefix(comma + 1);
    }
}

}  // namespace

// libcsv over one record's bytes at a time.
struct CsvRecordReader::Parser {
    csv_parser parser{};
    std::vector<std::string> fields;
    std::size_t rows = 0;

    Parser() {
        if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) throw std::bad_alloc();
        csv_set_space_func(&parser, &noSpaces);
    }
    ~Parser() { csv_free(&parser); }

    static void onField(void* data, std::size_t length, void* self) {
        static_cast<Parser*>(self)->fields.emplace_back(static_cast<const char*>(data), length);
    }
    static void onRowEnd(int, void* self) { ++static_cast<Parser*>(self)->rows; }

    // The fields of one record's bytes (without its line break); false when malformed.
    bool read(const std::string& bytes) {
        fields.clear();
        rows = 0;
        const bool parsed = csv_parse(&parser, bytes.data(), bytes.size(), &onField, &onRowEnd,
                                      this) == bytes.size();
        // csv_fini also makes the parser ready for the next record, whichever way this ended.
        const bool finished = csv_fini(&parser, &onField, &onRowEnd, this) == 0;
        return parsed && finished && rows == 1;
    }
};

CsvRecordReader::CsvRecordReader(std::istream& input, bool checkText)
    : input_(input), parser_(std::make_unique<Parser>()), checkText_(checkText) {}

CsvRecordReader::~CsvRecordReader() = default;

bool CsvRecordReader::readFailed() const { return input_.bad(); }

int CsvRecordReader::peek() {
    if (!input_.good()) return eof;
    const int c = input_.rdbuf()->sgetc();
    if (c == eof) input_.setstate(std::ios::eofbit);
    return c;
}

int CsvRecordReader::take() {
    const int c = peek();
    if (c != eof) {
        input_.rdbuf()->sbumpc();
        ++offset_;
    }
    return c;
}

// The first NUL or byte that is not UTF-8 in a record's bytes, by its line and column (counted
// in characters), or nothing.
std::string CsvRecordReader::textProblem(const std::string& bytes, std::size_t line) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    std::size_t column = 1;
    while (p < end) {
        const auto where = [&] {
            return " at line " + std::to_string(line) + ", column " + std::to_string(column);
        };
        const unsigned char c = *p;
        if (c == 0) return "a NUL byte" + where();
        int length = 1;
        if (c >= 0x80) {
            length = utf8::sequenceLength(p, end);
            if (length < 0) {
                static const char hex[] = "0123456789ABCDEF";
                return std::string("the byte 0x") + hex[c >> 4] + hex[c & 15] + where() +
                       " is not UTF-8 (name the file's encoding with --input-encoding)";
            }
        }
        if (c == '\n' || (c == '\r' && (p + 1 == end || p[1] != '\n'))) {
            ++line;
            column = 1;
        } else if (c != '\r') {
            ++column;
        }
        p += length;
    }
    return {};
}

std::optional<CsvRecord> CsvRecordReader::next() {
    if (!started_) {
        started_ = true;
        // A leading byte order mark is no part of the first field.
        static constexpr char mark[] = "\xEF\xBB\xBF";
        std::size_t matched = 0;
        while (matched < 3 && peek() == static_cast<unsigned char>(mark[matched])) {
            take();
            ++matched;
        }
        // Not a mark after all: those bytes are the first field's.
        if (matched != 0 && matched != 3) row_.assign(mark, matched);
    }
    for (;;) {
        CsvRecord record;
        record.line = nextLine_;
        bool overLong = false;
        bool any = !row_.empty();
        // Whatever is past the bound is passed over, to the record's end, never kept.
        const auto keep = [&](int c) {
            if (row_.size() < maxRowBytes)
                row_ += static_cast<char>(c);
            else
                overLong = true;
        };
        // Until a line break outside quotes, or the end. A quote opens a quoted field only at
        // the field's start, and closes it unless another follows; a line break inside one is
        // the field's. This is where a lenient reader ends a record too, so a stray quote
        // costs its own record only.
        enum class At { FieldStart, Unquoted, Quoted, QuoteInQuoted } at = At::FieldStart;
        for (;;) {
            const int c = take();
            if (c == eof) break;
            any = true;
            const bool lineEnds = c == '\n' || (c == '\r' && peek() != '\n');
            if (at == At::Quoted) {
                if (c == '"') at = At::QuoteInQuoted;
            } else if (c == '\n' || c == '\r') {
                if (c == '\r' && !lineEnds) take();
                // Only a line feed counts: a results file that a crash cut between CR and LF
                // ends in a record that is not whole.
                record.terminated = c == '\n' || !lineEnds;
                ++nextLine_;
                break;
            } else if (c == ',') {
                at = At::FieldStart;
            } else if (at == At::FieldStart || at == At::QuoteInQuoted) {
                at = c == '"' ? At::Quoted : At::Unquoted;
            }
            if (lineEnds) ++nextLine_;
            keep(c);
        }
        const bool quoted = at == At::Quoted;
        record.endOffset = offset_;
        if (!any) return std::nullopt;
        std::string bytes = std::move(row_);
        row_.clear();
        // A line with nothing on it is no record.
        if (bytes.empty() && !quoted && !overLong) continue;
        if (overLong)
            record.problem = "a row longer than 1 MiB (the limit of a record)";
        else if (quoted)
            record.problem = "a quoted field that is never closed";
        else if (checkText_)
            record.problem = textProblem(bytes, record.line);
        if (record.problem.empty()) {
            if (bytes.find('"') == std::string::npos)
                splitUnquoted(bytes, record.fields);
            else if (parser_->read(bytes))
                record.fields = std::move(parser_->fields);
            else
                record.problem = "a quote that does not open or close a quoted field";
        }
        return record;
    }
}

}  // namespace pelmatic::cli
