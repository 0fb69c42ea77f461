#include <gtest/gtest.h>

#include <ext/stdio_sync_filebuf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CsvLine.h"
#include "CsvRecordReader.h"

namespace pelmatic::test {
namespace {

using namespace std::string_literals;
using cli::CsvRecord;
using cli::CsvRecordReader;

// A record as the table below writes it: the line it starts on, then its fields, or "!" and
// nothing else for a malformed row.
struct Read {
    std::size_t line;
    std::vector<std::string> fields;
    bool malformed = false;
    bool operator==(const Read&) const = default;
};

void PrintTo(const Read& read, std::ostream* out) {
    *out << "line " << read.line << (read.malformed ? " malformed" : "") << ":";
    for (const std::string& field : read.fields) *out << " [" << field << "]";
}

std::vector<Read> readAll(const std::string& text) {
    std::istringstream input(text);
    CsvRecordReader reader(input);
    std::vector<Read> records;
    while (std::optional<CsvRecord> record = reader.next())
        records.push_back({record->line, record->fields, !record->problem.empty()});
    return records;
}

struct ReadCase {
    const char* name;
    std::string text;
    std::vector<Read> expected;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class CsvReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CsvReading, RecordsFieldsAndLines) {
    EXPECT_EQ(readAll(GetParam().text), GetParam().expected);
}

const std::string bom = "\xEF\xBB\xBF";

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvReading,
    ::testing::Values(
        ReadCase{
            "PlainWithCrlfAndNoFinalLineBreak", "a,b\r\nc,d", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
        ReadCase{"CarriageReturnsAlone",
                 "a,b\rc,\"d\re\"\rf,g",
                 {{1, {"a", "b"}}, {2, {"c", "d\re"}}, {4, {"f", "g"}}}},
        ReadCase{"SpacesAreKept", " a , b \n", {{1, {" a ", " b "}}}},
        ReadCase{"QuotedCommaQuoteAndLineBreaks",
                 "\"x,y\",\"say \"\"hi\"\"\",\"two\nlines\"\nnext,2\n",
                 {{1, {"x,y", "say \"hi\"", "two\nlines"}}, {3, {"next", "2"}}}},
        ReadCase{"ByteOrderMarkSkipped",
                 bom + "City,Zip\nX,1\n",
                 {{1, {"City", "Zip"}}, {2, {"X", "1"}}}},
        ReadCase{
            "EmptyFieldsAndBlankLines", "a,,\n\n,b,\n", {{1, {"a", "", ""}}, {3, {"", "b", ""}}}},
        // A stray quote costs its own record only; reading goes on with the next.
        ReadCase{"QuoteInsideUnquotedField", "a,b\"c\nd,e\n", {{1, {}, true}, {2, {"d", "e"}}}},
        ReadCase{"TextAfterClosingQuote", "\"a\"x,b\nd,e\n", {{1, {}, true}, {2, {"d", "e"}}}},
        // Inside quotes a line is the field's, never a record: an unclosed quote is reported
        // at the line it opened on and takes the rest of the input with it.
        ReadCase{"UnclosedQuoteMidFile",
                 "ok,1\n\"never closed,2\nthird,3\nfourth,4\n",
                 {{1, {"ok", "1"}}, {2, {}, true}}},
        ReadCase{"UnclosedQuoteClosedByALaterQuote",
                 "\"open,1\nx,\"y\"\nz,2\n",
                 {{1, {}, true}, {3, {"z", "2"}}}},
        ReadCase{"UnclosedQuoteOnLastLine", "a,1\n\"b,2", {{1, {"a", "1"}}, {2, {}, true}}},
        ReadCase{"PartOfAByteOrderMarkIsText",
                 "\xEF\xBB"
                 "a,b\r\n",
                 {{1,
                   {"\xEF\xBB"
                    "a",
                    "b"}}}}));

// A record as read, with where it ends and where it left the stream.
struct Ending {
    Read read;
    bool terminated;
    std::uint64_t endOffset;
    std::streamoff streamAt;
    bool operator==(const Ending&) const = default;
};

void PrintTo(const Ending& e, std::ostream* out) {
    PrintTo(e.read, out);
    *out << (e.terminated ? " terminated" : "") << " ends at " << e.endOffset << ", stream at "
         << e.streamAt;
}

std::vector<Ending> readEndings(std::istream& input) {
    CsvRecordReader reader(input);
    std::vector<Ending> records;
    while (std::optional<CsvRecord> record = reader.next())
        records.push_back({{record->line, record->fields, !record->problem.empty()},
                           record->terminated,
                           record->endOffset,
                           input.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in)});
    return records;
}

// The text in a file of its own, read by the reader through a file stream whose buffer holds
// `bufferBytes` (0: none, as standard input in step with C's stdio reads).
class FileRead {
  public:
    FileRead(const std::string& name, const std::string& text)
        : path_(std::filesystem::temp_directory_path() /
                ("pelmatic-csv-" + std::to_string(::getpid()) + "-" + name)) {
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~FileRead() { std::filesystem::remove(path_); }

    std::vector<Ending> read(std::size_t bufferBytes) const {
        if (bufferBytes == 0) {
            const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
                std::fopen(path_.c_str(), "rb"), &std::fclose);
            __gnu_cxx::stdio_sync_filebuf<char> buffer(file.get());
            std::istream input(&buffer);
            return readEndings(input);
        }
        // A file buffer given n bytes reads n - 1 at a time.
        std::vector<char> room(bufferBytes + 1);
        std::ifstream input;
        input.rdbuf()->pubsetbuf(room.data(), static_cast<std::streamsize>(room.size()));
        input.open(path_, std::ios::binary);
        return readEndings(input);
    }

  private:
    std::filesystem::path path_;
};

// Whatever the stream buffer holds at a time, down to a byte or nothing, the reader finds the
// same records: a line break, a quote or a byte order mark cut by the buffer's end reads as
// one that is not. Each record leaves the stream just after its line break, where it says it
// ends, so reading never takes more than the record needs.
TEST_P(CsvReading, SameRecordsWhateverTheStreamBufferHolds) {
    const std::string& text = GetParam().text;
    std::istringstream whole(text);
    const std::vector<Ending> expected = readEndings(whole);
    for (const Ending& e : expected)
        EXPECT_EQ(e.streamAt, static_cast<std::streamoff>(e.endOffset));
    const FileRead file(GetParam().name, text);
    for (const std::size_t bufferBytes : {0, 1, 2, 3, 7, 64}) {
        SCOPED_TRACE(bufferBytes);
        EXPECT_EQ(file.read(bufferBytes), expected);
    }
}

// A quoted field over the bound that holds lines looking like records: none of them is read
// as one, the row is reported once at its line, and the record after it reads.
TEST(CsvReading, NothingInsideAnOverlongQuotedFieldBecomesARecord) {
    const std::string text = "CustomerID,City\r\nA,ok\r\nB,\"" +
                             std::string(CsvRecordReader::maxRowBytes, 'y') +
                             "\r\nEVIL-1,inside\r\nEVIL-2,inside\r\n\"\r\nC,ok\r\n";
    EXPECT_EQ(readAll(text),
              (std::vector<Read>{
                  {1, {"CustomerID", "City"}}, {2, {"A", "ok"}}, {3, {}, true}, {7, {"C", "ok"}}}));
}

// With text checked, a NUL and a byte that is not UTF-8 are refused with their line and
// column; the records around them read.
TEST(CsvReading, RefusesNulAndBytesThatAreNotUtf8) {
    const std::string text = "a,b\nZ\xC3\xBCrich,\"x\ny\0\"\nZ\xFCrich,1\n\xC3\xA9t\xC3\xA9,ok\n"s;
    std::istringstream input(text);
    CsvRecordReader reader(input, true);
    std::vector<std::string> seen;
    while (std::optional<CsvRecord> record = reader.next())
        seen.push_back(record->problem.empty() ? record->fields[0] : record->problem);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "a", "a NUL byte at line 3, column 2",
                        "the byte 0xFC at line 4, column 2 is not UTF-8 (name the file's "
                        "encoding with --input-encoding)",
                        "\xC3\xA9t\xC3\xA9"}));
}

// A fault after long runs of plain text, or after other control bytes and characters, is
// named at its own line and column.
TEST(CsvReading, NamesTheColumnOfAFaultAfterLongPlainText) {
    const std::string notUtf8 = " is not UTF-8 (name the file's encoding with --input-encoding)";
    const struct {
        std::string text;
        std::string problem;
    } cases[] = {
        {"0123456789abcdefghij\xFF\n", "the byte 0xFF at line 1, column 21" + notUtf8},
        {"0123456789abcdef,01234\t6789\xC3\xA9xyz0123456789\0\n"s,
         "a NUL byte at line 1, column 42"},
        {"\"0123456789\r\n0123456789abc\xFE\"\n", "the byte 0xFE at line 2, column 14" + notUtf8},
    };
    for (const auto& c : cases) {
        std::istringstream input(c.text);
        CsvRecordReader reader(input, true);
        const std::optional<CsvRecord> record = reader.next();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->problem, c.problem);
    }
}

TEST(CsvReading, OverlongRowIsMalformedAndReadingGoesOn) {
    const std::string text = std::string(CsvRecordReader::maxRowBytes + 10, 'x') + "\nafter,1\n";
    const std::vector<Read> records = readAll(text);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].malformed);
    EXPECT_EQ(records[1].fields, (std::vector<std::string>{"after", "1"}));
}

// The bound holds however the row's bytes arrive: a row of exactly the bound reads, one a
// byte over it is malformed, also when the bound falls inside what the buffer holds.
TEST(CsvReading, TheRowBoundHoldsAcrossStreamBuffers) {
    const std::string fits(CsvRecordReader::maxRowBytes, 'x');
    const FileRead file("bound", fits + "\n" + fits + "y\nafter,1\n");
    for (const std::size_t bufferBytes : {7, 4096}) {
        SCOPED_TRACE(bufferBytes);
        const std::vector<Ending> records = file.read(bufferBytes);
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].read, (Read{1, {fits}}));
        EXPECT_EQ(records[1].read, (Read{2, {}, true}));
        EXPECT_EQ(records[2].read, (Read{3, {"after", "1"}}));
        EXPECT_EQ(records[2].streamAt, static_cast<std::streamoff>(2 * fits.size() + 11));
    }
}

// A stream that fails to read (a folder opened as a file) ends the input and says why; the
// failure does not escape as an exception.
TEST(CsvReading, AReadErrorEndsTheInputAndIsTold) {
    std::ifstream folder(std::filesystem::temp_directory_path(), std::ios::binary);
    ASSERT_TRUE(folder.is_open());
    CsvRecordReader reader(folder);
    EXPECT_FALSE(reader.next());
    EXPECT_TRUE(reader.readFailed());
    EXPECT_EQ(reader.readProblem(), std::strerror(EISDIR));
}

// A longer bound for rows, as a results file needs, reads a row the input's bound refuses.
TEST(CsvReading, TheRowBoundIsTheReadersToSet) {
    const std::string text = std::string(CsvRecordReader::maxRowBytes + 10, 'x') + "\nafter,1\n";
    std::istringstream input(text);
    CsvRecordReader reader(input, false, 2 * CsvRecordReader::maxRowBytes);
    const std::optional<CsvRecord> row = reader.next();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->problem, "");
    EXPECT_EQ(row->fields, std::vector<std::string>{text.substr(0, text.find('\n'))});
}

TEST(CsvReading, TellsWhetherTheLastRecordEndedWithALineBreak) {
    std::istringstream input("a,b\r\nc,\"d\"");
    CsvRecordReader reader(input);
    const std::optional<CsvRecord> first = reader.next();
    const std::optional<CsvRecord> second = reader.next();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->terminated);
    EXPECT_EQ(first->endOffset, 5u);
    EXPECT_FALSE(second->terminated);
}

TEST(CsvWriting, QuotesOnlyWhatNeedsItAndReadsBack) {
    const std::vector<std::string> fields = {"plain",      "",           " spaced ", "a,b",
                                             "say \"hi\"", "two\nlines", "cr\r",     "Zo\xC3\xAB"};
    std::string line;
    cli::appendCsvLine(line, {fields.begin(), fields.end()});
    EXPECT_EQ(line,
              "plain,, spaced ,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\r\",Zo\xC3\xAB\r\n");
    EXPECT_EQ(readAll(line), (std::vector<Read>{{1, fields}}));

    // A line with nothing to quote goes after what is there; so does one after it that has.
    const std::vector<std::string> plain = {"", "x y", "", "\t'\t"};
    const std::vector<std::string> quoted = {"ok", "last,"};
    std::string lines = "kept\r\n";
    cli::appendCsvLine(lines, {plain.begin(), plain.end()});
    cli::appendCsvLine(lines, {quoted.begin(), quoted.end()});
    EXPECT_EQ(lines, "kept\r\n,x y,,\t'\t\r\nok,\"last,\"\r\n");
}

}  // namespace
}  // namespace pelmatic::test
