#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmatic::cli {

// One record of a CSV file as read, or the report of a row that could not be read.
struct CsvRecord {
    std::vector<std::string> fields;
    std::size_t line = 0;  // the physical line (from 1) the record starts on
    // Empty for a record that read; else why the row is malformed (its fields are then empty).
    std::string problem;
    // Whether the record ended with a line break: a last record without one may be cut short.
    bool terminated = false;
    // The byte just after the record's last line, counted from the start of the stream.
    std::uint64_t endOffset = 0;
};

// Reads RFC 4180 CSV record by record from any stream, with memory bounded by one row. Where
// a record ends is decided first, by its quotes alone: a line break ends it only outside a
// quoted field, so no line inside a quoted field is ever read as a record of its own, whatever
// the field holds or however long it is. libcsv, in its strict mode, then reads the record's
// fields. A malformed record (a stray quote, a row over the row bound, a NUL or a byte that is
// not UTF-8 when text is checked) is reported once with its problem and its line, and reading
// goes on after its end: an unclosed quote takes the rest of the input with it. A leading
// UTF-8 byte order mark is skipped; empty lines are not records. A read error of the stream
// ends the input there, told by readFailed().
class CsvRecordReader {
  public:
    static constexpr std::size_t maxRowBytes = std::size_t{1} << 20;

    // checkText: refuse a NUL and bytes that are not UTF-8, naming their line and column.
    // rowBytes: the longest row read; a results file's rows hold answers and are longer.
    explicit CsvRecordReader(std::istream& input, bool checkText = false,
                             std::size_t rowBytes = maxRowBytes);
    ~CsvRecordReader();
    CsvRecordReader(const CsvRecordReader&) = delete;
    CsvRecordReader& operator=(const CsvRecordReader&) = delete;

    // The next record, or nothing at the end of the input.
    std::optional<CsvRecord> next();
    // Whether the stream failed other than by ending (a read error), and why.
    bool readFailed() const;
    std::string readProblem() const;

  private:
    struct Parser;
    // Where the scan of a record stands: a quote opens a quoted field only at a field's start.
    enum class At { FieldStart, Unquoted, Quoted, QuoteInQuoted };

    int peek();
    int take();
    void skipByteOrderMark();
    bool scan(std::string_view bytes, bool inBuffer, CsvRecord& record);
    void keep(std::string_view bytes);
    static std::string textProblem(const std::string& bytes, std::size_t line);

    std::istream& input_;
    std::unique_ptr<Parser> parser_;
    const bool checkText_;
    const std::size_t rowBytes_;
    int readError_ = 0;  // the errno of a failed read, when the stream gave one
    std::string row_;    // the record's bytes as read, up to the bound
    At at_ = At::FieldStart;
    bool overLong_ = false;  // bytes past the bound were passed over
    std::size_t nextLine_ = 1;
    std::uint64_t offset_ = 0;
    std::size_t lastWidth_ = 0;  // the last record's fields
    bool started_ = false;
};

}  // namespace pelmatic::cli
