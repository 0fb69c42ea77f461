#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CsvLine.h"
#include "CsvRecordReader.h"

namespace pelmatic::test {
namespace {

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
        // A stray quote costs its own line only; reading goes on with the next.
        ReadCase{"QuoteInsideUnquotedField", "a,b\"c\nd,e\n", {{1, {}, true}, {2, {"d", "e"}}}},
        ReadCase{"TextAfterClosingQuote", "\"a\"x,b\nd,e\n", {{1, {}, true}, {2, {"d", "e"}}}},
        // An unclosed quote would swallow the rest of the file; it is reported at the line it
        // opened on, and every later line is read as it stands.
        ReadCase{"UnclosedQuoteMidFile",
                 "ok,1\n\"never closed,2\nthird,3\nfourth,4\n",
                 {{1, {"ok", "1"}}, {2, {}, true}, {3, {"third", "3"}}, {4, {"fourth", "4"}}}},
        ReadCase{"UnclosedQuoteClosedByALaterQuote",
                 "\"open,1\nx,\"y\"\nz,2\n",
                 {{1, {}, true}, {2, {"x", "y"}}, {3, {"z", "2"}}}},
        ReadCase{"UnclosedQuoteOnLastLine", "a,1\n\"b,2", {{1, {"a", "1"}}, {2, {}, true}}}));

TEST(CsvReading, OverlongRowIsMalformedAndReadingGoesOn) {
    const std::string text =
        "\"" + std::string(CsvRecordReader::maxRowBytes + 10, 'x') + "\nafter,1\n";
    const std::vector<Read> records = readAll(text);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].malformed);
    EXPECT_EQ(records[1].fields, (std::vector<std::string>{"after", "1"}));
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
}

}  // namespace
}  // namespace pelmatic::test
