#include "CsvRecordReader.h"

#include <csv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <ios>
#include <new>
#include <streambuf>
#include <system_error>
#include <utility>

#include "text/Utf8.h"

namespace pelmatic::cli {

namespace {

// RFC 4180: spaces are part of a field. libcsv trims them from unquoted fields unless told
// that no character is a space.
int noSpaces(unsigned char) { return 0; }

constexpr int eof = std::char_traits<char>::eof();

// The most fields a record makes room for before it is split, by the width of the last.
constexpr std::size_t widthLent = 64;

// Room a row keeps from one record to the next; a longer row's is given back.
constexpr std::size_t keptRowRoom = std::size_t{64} << 10;

// The first quote or line break at or after p: the only bytes that can end a record or open
// or close a quoted field (a comma matters only as the byte before a quote). Eight bytes are
// looked at a turn. After an xor with the byte looked for, a byte is zero just where it was
// that byte; adding 0x7F to its low seven bits, or'ed with the byte, sets its high bit unless
// the byte is zero, with no carry into the next.
const char* nextQuoteOrLineBreak(const char* p, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t lowBits = ones * 0x7F;
    constexpr std::uint64_t highBits = ones * 0x80;
    const auto notZero = [](std::uint64_t bytes) { return ((bytes & lowBits) + lowBits) | bytes; };
    for (; end - p >= 8; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t found = ~(notZero(word ^ (ones * '"')) & notZero(word ^ (ones * '\n')) &
                                      notZero(word ^ (ones * '\r'))) &
                                    highBits;
        if (found) {
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(found)
                                                                       : std::countl_zero(found);
            return p + bit / 8;
        }
    }
    while (p < end && *p != '"' && *p != '\n' && *p != '\r') ++p;
    return p;
}

// A stream buffer keeps the bytes it has read ahead behind protected members. A pointer to
// those members, taken in a class derived from it, may be used on any stream buffer: the
// reader scans the bytes where they are and passes over just the record's, so that the stream
// stands right after the record as it would after reading it byte by byte.
struct StreamBufferBytes : std::streambuf {
    // At most this many at once, so that the count passed over fits gbump's int.
    static constexpr std::size_t most = std::size_t{1} << 30;

    static std::string_view of(std::streambuf& buffer) {
        const char* const from = (buffer.*&StreamBufferBytes::gptr)();
        const char* const to = (buffer.*&StreamBufferBytes::egptr)();
        return {from, std::min(static_cast<std::size_t>(to - from), most)};
    }
    static void pass(std::streambuf& buffer, std::size_t bytes) {
        (buffer.*&StreamBufferBytes::gbump)(static_cast<int>(bytes));
    }
};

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

CsvRecordReader::CsvRecordReader(std::istream& input, bool checkText, std::size_t rowBytes)
    : input_(input),
      parser_(std::make_unique<Parser>()),
      checkText_(checkText),
      rowBytes_(rowBytes) {}

CsvRecordReader::~CsvRecordReader() = default;

bool CsvRecordReader::readFailed() const { return input_.bad(); }

std::string CsvRecordReader::readProblem() const {
    return std::strerror(readError_ != 0 ? readError_ : EIO);
}

int CsvRecordReader::peek() {
    if (!input_.good()) return eof;
    // The stream buffer is used directly, so what a stream would catch is caught here: a file
    // buffer throws when its read fails (a folder, a failing disk).
    int c = eof;
    try {
        c = input_.rdbuf()->sgetc();
    } catch (const std::ios_base::failure& failure) {
        readError_ = failure.code().category() == std::generic_category() ||
                             failure.code().category() == std::system_category()
                         ? failure.code().value()
                         : 0;
        input_.setstate(std::ios::badbit);
        return eof;
    }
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
        // Most of a record is printable ASCII, a column a byte with nothing to refuse: eight
        // bytes at a time go by while none is a control byte (NUL, CR and LF among them) or
        // above 0x7F. Subtracting 0x20 from each sets the high bit of the lowest one below it.
        std::uint64_t word;
        while (end - p >= 8 && (std::memcpy(&word, p, sizeof word),
                                ((word - 0x2020202020202020u) | word) & 0x8080808080808080u) == 0) {
            p += 8;
            column += 8;
        }
        if (p == end) break;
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

void CsvRecordReader::skipByteOrderMark() {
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

// Whatever is past the bound is passed over, to the record's end, never kept.
void CsvRecordReader::keep(std::string_view bytes) {
    const std::size_t room = rowBytes_ - row_.size();
    if (bytes.size() > room) {
        overLong_ = true;
        bytes = bytes.substr(0, room);
    }
    row_.append(bytes);
}

// Reads the record on through bytes, which are either the stream buffer's own from its reading
// position (passed over here as far as they are the record's) or one byte already taken from
// the stream; true once the record's line break is taken. A line break ends the record only
// outside quotes; a quote opens a quoted field only at the field's start, and closes it unless
// another follows. This is where a lenient reader ends a record too, so a stray quote costs
// its own record only.
bool CsvRecordReader::scan(std::string_view bytes, bool inBuffer, CsvRecord& record) {
    const char* const from = bytes.data();
    const char* const end = from + bytes.size();
    // The record's bytes up to `kept` join the row, and those up to `used` leave the stream.
    const auto finish = [&](const char* kept, const char* used) {
        keep({from, static_cast<std::size_t>(kept - from)});
        if (inBuffer) {
            StreamBufferBytes::pass(*input_.rdbuf(), static_cast<std::size_t>(used - from));
            offset_ += static_cast<std::uint64_t>(used - from);
        }
    };
    const char* p = from;
    for (;;) {
        const char* const run = p;
        p = nextQuoteOrLineBreak(p, end);
        // Other bytes leave a quoted field as it is. Outside one, the last of them says whether
        // a quote after it opens a quoted field: only after a comma, at the field's start.
        if (p != run && at_ != At::Quoted) at_ = p[-1] == ',' ? At::FieldStart : At::Unquoted;
        if (p == end) {
            finish(end, end);
            return false;
        }
        const char c = *p;
        if (c == '"') {
            if (at_ == At::Quoted)
                at_ = At::QuoteInQuoted;
            else if (at_ != At::Unquoted)
                at_ = At::Quoted;
        } else if (c == '\n') {
            ++nextLine_;
            if (at_ != At::Quoted) {
                finish(p, p + 1);
                record.terminated = true;
                return true;
            }
        } else {
            // A carriage return: whether a line feed follows may be known only once the stream
            // reads on, which moves its buffer, so these bytes are done with first.
            const bool quoted = at_ == At::Quoted;
            finish(quoted ? p + 1 : p, p + 1);
            const bool lineEnds = peek() != '\n';
            if (quoted) {
                if (lineEnds) ++nextLine_;
                return false;
            }
            if (!lineEnds) take();
            // Only a line feed counts: a results file that a crash cut between CR and LF ends
            // in a record that is not whole.
            record.terminated = !lineEnds;
            ++nextLine_;
            return true;
        }
        ++p;
    }
}

std::optional<CsvRecord> CsvRecordReader::next() {
    if (!started_) {
        started_ = true;
        skipByteOrderMark();
    }
    for (;;) {
        CsvRecord record;
        record.line = nextLine_;
        at_ = At::FieldStart;
        overLong_ = false;
        bool any = !row_.empty();
        for (bool ended = false; !ended;) {
            // The bytes the stream has read ahead are scanned where they are; once they are
            // used up, its own reading fills its buffer again. A stream buffer that keeps none
            // (standard input in step with C's stdio) gives a byte at a time.
            std::string_view bytes =
                input_.good() ? StreamBufferBytes::of(*input_.rdbuf()) : std::string_view();
            if (!bytes.empty()) {
                any = true;
                ended = scan(bytes, true, record);
                continue;
            }
            const int c = take();
            if (c == eof) break;
            any = true;
            const char byte = static_cast<char>(c);
            ended = scan({&byte, 1}, false, record);
        }
        const bool quoted = at_ == At::Quoted;
        record.endOffset = offset_;
        if (!any) return std::nullopt;
        // A line with nothing on it is no record.
        if (row_.empty() && !quoted && !overLong_) continue;
        if (overLong_)
            record.problem = "a row longer than " + std::to_string(rowBytes_ >> 20) +
                             " MiB (the limit of a record)";
        else if (quoted)
            record.problem = "a quoted field that is never closed";
        else if (checkText_)
            record.problem = textProblem(row_, record.line);
        if (record.problem.empty()) {
            if (row_.find('"') == std::string::npos) {
                // Records mostly have the last one's width: room for that many fields at once
                // saves growing the vector field by field. A wide record's width is not
                // lent to the next beyond a bound.
                record.fields.reserve(std::min(lastWidth_, widthLent));
                splitUnquoted(row_, record.fields);
                lastWidth_ = record.fields.size();
            } else if (parser_->read(row_)) {
                record.fields = std::move(parser_->fields);
            } else {
                record.problem = "a quote that does not open or close a quoted field";
            }
        }
        // The row's room is kept for the next record, unless an overlong one took much.
        if (row_.capacity() > keptRowRoom)
            row_ = std::string();
        else
            row_.clear();
        return record;
    }
}

}  // namespace pelmatic::cli
