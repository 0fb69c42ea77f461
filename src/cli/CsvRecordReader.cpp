#include "CsvRecordReader.h"

#include <csv.h>

#include <stdexcept>
#include <utility>

namespace pelmatic::cli {

namespace {

// RFC 4180: spaces are part of a field. libcsv trims them from unquoted fields unless told
// that no character is a space.
int noSpaces(unsigned char) { return 0; }

// libcsv's state between rows (ROW_NOT_BEGUN in its source): pstate 0.
constexpr int rowNotBegun = 0;

constexpr char byteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace

struct CsvRecordReader::Parser {
    csv_parser parser{};
    std::vector<std::string> fields;
    std::deque<CsvRecord>* ready = nullptr;
    std::size_t rowStartLine = 0;
    std::uint64_t lineEndOffset = 0;
    bool lineTerminated = false;

    Parser() { reset(); }
    ~Parser() { csv_free(&parser); }

    void reset() {
        csv_free(&parser);
        if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) throw std::bad_alloc();
        csv_set_space_func(&parser, &noSpaces);
        fields.clear();
    }

    static void onField(void* data, std::size_t length, void* self) {
        auto* p = static_cast<Parser*>(self);
        p->fields.emplace_back(static_cast<const char*>(data), length);
    }
    static void onRowEnd(int, void* self) {
        auto* p = static_cast<Parser*>(self);
        CsvRecord record;
        record.fields = std::move(p->fields);
        record.line = p->rowStartLine;
        record.terminated = p->lineTerminated;
        record.endOffset = p->lineEndOffset;
        p->fields.clear();
        p->ready->push_back(std::move(record));
    }

    bool parse(const std::string& bytes) {
        return csv_parse(&parser, bytes.data(), bytes.size(), &onField, &onRowEnd, this) ==
               bytes.size();
    }
    bool finish() {
        return csv_fini(&parser, &onField, &onRowEnd, this) == 0 && csv_error(&parser) == 0;
    }
    bool betweenRows() const { return parser.pstate == rowNotBegun; }
};

CsvRecordReader::CsvRecordReader(std::istream& input)
    : input_(input), parser_(std::make_unique<Parser>()) {
    parser_->ready = &ready_;
}

CsvRecordReader::~CsvRecordReader() = default;

bool CsvRecordReader::readFailed() const { return input_.bad(); }

bool CsvRecordReader::readLine(Line& line) {
    line.bytes.clear();
    if (!input_.good()) return false;
    // Reads up to and including the line feed, but never keeps more than a row may hold: the
    // rest of a longer line is passed over (the row is reported as malformed for its length).
    std::streambuf* buffer = input_.rdbuf();
    std::uint64_t skipped = 0;
    for (;;) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            input_.setstate(std::ios::eofbit);
            break;
        }
        if (line.bytes.size() <= maxRowBytes)
            line.bytes += static_cast<char>(c);
        else
            ++skipped;
        if (c == '\n') break;
        // A carriage return alone ends a line too (files written with old Mac line ends), so
        // that such a file is read line by line rather than as one line past the bound.
        if (c == '\r' && buffer->sgetc() != '\n') break;
    }
    if (firstRead_) {
        firstRead_ = false;
        if (line.bytes.starts_with(byteOrderMark)) {
            line.bytes.erase(0, 3);
            offset_ += 3;
        }
    }
    if (line.bytes.empty()) return false;
    line.number = nextLineNumber_++;
    offset_ += line.bytes.size() + skipped;
    line.endOffset = offset_;
    return true;
}

std::optional<CsvRecord> CsvRecordReader::next() {
    while (ready_.empty() && !finished_) {
        if (!replay_.empty()) {
            Line line = std::move(replay_.front());
            replay_.pop_front();
            feed(std::move(line));
            continue;
        }
        Line line;
        if (readLine(line))
            feed(std::move(line));
        else
            finish();
    }
    if (ready_.empty()) return std::nullopt;
    CsvRecord record = std::move(ready_.front());
    ready_.pop_front();
    return record;
}

void CsvRecordReader::feed(Line line) {
    if (rowLines_.empty()) parser_->rowStartLine = line.number;
    parser_->lineEndOffset = line.endOffset;
    // Only a line feed counts: a results file that a crash cut between CR and LF ends in a
    // record that is not whole.
    parser_->lineTerminated = !line.bytes.empty() && line.bytes.back() == '\n';
    rowBytes_ += line.bytes.size();
    const bool parsed = parser_->parse(line.bytes);
    rowLines_.push_back(std::move(line));
    if (!parsed) {
        reportMalformed(csv_error(&parser_->parser) == CSV_EPARSE
                            ? "a quote that does not open or close a quoted field"
                            : csv_strerror(csv_error(&parser_->parser)));
    } else if (parser_->betweenRows()) {
        rowLines_.clear();
        rowBytes_ = 0;
    } else if (rowBytes_ > maxRowBytes) {
        reportMalformed("a row longer than 1 MiB (a quote that is never closed?)");
    }
}

void CsvRecordReader::finish() {
    const bool parsed = parser_->finish();
    if (!parsed) {
        reportMalformed("a quoted field that is never closed");
        return;
    }
    rowLines_.clear();
    finished_ = true;
}

void CsvRecordReader::reportMalformed(std::string problem) {
    CsvRecord record;
    record.line = parser_->rowStartLine;
    record.problem = std::move(problem);
    record.terminated = true;
    record.endOffset = rowLines_.empty() ? offset_ : rowLines_.front().endOffset;
    ready_.push_back(std::move(record));
    // Reading goes on at the line after the one the row began on.
    for (std::size_t i = rowLines_.size(); i-- > 1;) replay_.push_front(std::move(rowLines_[i]));
    rowLines_.clear();
    rowBytes_ = 0;
    restartParser();
}

void CsvRecordReader::restartParser() { parser_->reset(); }

}  // namespace pelmatic::cli
