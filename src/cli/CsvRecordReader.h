#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <istream>
#include <memory>
#include <optional>
#include <string>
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

// Reads RFC 4180 CSV record by record through libcsv in its strict mode, from any stream, with
// memory bounded by one row. A leading UTF-8 byte order mark is skipped; empty lines are not
// records. A malformed row (a stray or unclosed quote, a row over maxRowBytes) is reported as
// one record with its problem, and reading goes on at the line after the one it started on, so
// an unclosed quote costs its own line and no other.
class CsvRecordReader {
  public:
    static constexpr std::size_t maxRowBytes = std::size_t{1} << 20;

    explicit CsvRecordReader(std::istream& input);
    ~CsvRecordReader();
    CsvRecordReader(const CsvRecordReader&) = delete;
    CsvRecordReader& operator=(const CsvRecordReader&) = delete;

    // The next record, or nothing at the end of the input.
    std::optional<CsvRecord> next();
    // Whether the stream failed other than by ending (a read error).
    bool readFailed() const;

  private:
    struct Line {
        std::string bytes;  // with its line break, if it had one
        std::size_t number;
        std::uint64_t endOffset;
    };
    struct Parser;

    bool readLine(Line& line);
    void feed(Line line);
    void finish();
    void reportMalformed(std::string problem);
    void restartParser();

    std::istream& input_;
    std::unique_ptr<Parser> parser_;
    std::deque<Line> replay_;     // lines to read again after a malformed row
    std::vector<Line> rowLines_;  // the lines of the row being read, for such a replay
    std::size_t rowBytes_ = 0;
    std::size_t nextLineNumber_ = 1;
    std::uint64_t offset_ = 0;
    bool firstRead_ = true;
    bool finished_ = false;
    std::deque<CsvRecord> ready_;
};

}  // namespace pelmatic::cli
