#include "text/TextDecoder.h"

#include "text/Utf8.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace pelmatic {

namespace {

enum class Encoding { Utf8, Utf16, Utf16Le, Utf16Be, Latin1, Windows1252, Ascii };

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The encodings by the names (and the common aliases) that servers put in headers and XML
// declarations. Anything else is not understood and leaves the choice to the next source.
std::optional<Encoding> encodingByName(std::string_view name) {
    name = trim(name);
    struct Alias {
        std::string_view name;
        Encoding encoding;
    };
    static constexpr std::array<Alias, 20> aliases{{
        {"utf-8", Encoding::Utf8},
        {"utf8", Encoding::Utf8},
        {"unicode-1-1-utf-8", Encoding::Utf8},
        {"utf-16", Encoding::Utf16},
        {"utf16", Encoding::Utf16},
        {"utf-16le", Encoding::Utf16Le},
        {"utf-16be", Encoding::Utf16Be},
        {"iso-8859-1", Encoding::Latin1},
        {"iso8859-1", Encoding::Latin1},
        {"iso_8859-1", Encoding::Latin1},
        {"latin1", Encoding::Latin1},
        {"latin-1", Encoding::Latin1},
        {"l1", Encoding::Latin1},
        {"windows-1252", Encoding::Windows1252},
        {"cp1252", Encoding::Windows1252},
        {"x-cp1252", Encoding::Windows1252},
        {"us-ascii", Encoding::Ascii},
        {"ascii", Encoding::Ascii},
        {"ansi_x3.4-1968", Encoding::Ascii},
        {"iso646-us", Encoding::Ascii},
    }};
    for (const Alias& alias : aliases)
        if (equalsIgnoringCase(name, alias.name)) return alias.encoding;
    return std::nullopt;
}

// The charset parameter of a Content-Type value such as `text/xml; Charset="UTF-8"`.
std::optional<std::string_view> charsetParameter(std::string_view contentType) {
    std::size_t semicolon = contentType.find(';');
    while (semicolon != std::string_view::npos) {
        std::string_view rest = contentType.substr(semicolon + 1);
        const std::size_t next = rest.find(';');
        std::string_view parameter = rest.substr(0, next);
        semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;

        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) continue;
        if (!equalsIgnoringCase(trim(parameter.substr(0, equals)), "charset")) continue;
        std::string_view value = trim(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return trim(value);
    }
    return std::nullopt;
}

struct Bom {
    Encoding encoding;
    std::size_t length;
};

std::optional<Bom> byteOrderMark(std::string_view body) {
    if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") return Bom{Encoding::Utf8, 3};
    if (body.size() >= 2 && body.substr(0, 2) == "\xFF\xFE") return Bom{Encoding::Utf16Le, 2};
    if (body.size() >= 2 && body.substr(0, 2) == "\xFE\xFF") return Bom{Encoding::Utf16Be, 2};
    return std::nullopt;
}

// What the document says about itself: a UTF-16 document without a byte order mark shows by
// its first two characters, an ASCII-compatible one may name its encoding in the declaration.
std::optional<Encoding> declaredEncoding(std::string_view body) {
    using namespace std::string_view_literals;
    if (body.substr(0, 4) == "<\0?\0"sv) return Encoding::Utf16Le;
    if (body.substr(0, 4) == "\0<\0?"sv) return Encoding::Utf16Be;
    if (body.substr(0, 5) != "<?xml") return std::nullopt;

    // The declaration is short; never look further than its end or the first kilobyte.
    std::string_view declaration = body.substr(0, 1024);
    declaration = declaration.substr(0, declaration.find("?>"));
    const std::size_t key = declaration.find("encoding");
    if (key == std::string_view::npos) return std::nullopt;
    std::string_view rest = declaration.substr(key + 8);
    while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    rest.remove_prefix(1);
    while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return std::nullopt;
    const char quote = rest.front();
    rest.remove_prefix(1);
    const std::size_t close = rest.find(quote);
    if (close == std::string_view::npos) return std::nullopt;
    const std::optional<Encoding> named = encodingByName(rest.substr(0, close));
    // A declaration read byte by byte cannot be UTF-16, whatever it claims.
    if (named == Encoding::Utf16 || named == Encoding::Utf16Le || named == Encoding::Utf16Be)
        return Encoding::Utf8;
    return named;
}

// A UTF-16 body whose byte order nobody named: the first character tells, as it is almost
// always ASCII ('<' or white space); little-endian otherwise, as most such senders are.
Encoding guessUtf16Order(std::string_view body) {
    if (body.size() >= 2 && body[0] == '\0' && body[1] != '\0') return Encoding::Utf16Be;
    return Encoding::Utf16Le;
}

// Writes cp as UTF-8 at out and returns the end; at most four bytes.
char* putCodePoint(char* out, std::uint32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Decoders that write straight into out: room for the worst case is made first and what is
// left over is cut off at the end, so no character costs a bounds check or a reallocation.
class Writer {
  public:
    Writer(std::string& out, std::size_t worstCase) : out_(out), start_(out.size()) {
        out_.resize(start_ + worstCase);
        at_ = out_.data() + start_;
    }
    ~Writer() { out_.resize(static_cast<std::size_t>(at_ - out_.data())); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void codePoint(std::uint32_t cp) { at_ = putCodePoint(at_, cp); }
    void replacement() {
        std::memcpy(at_, replacementCharacter.data(), replacementCharacter.size());
        at_ += replacementCharacter.size();
    }
    template <typename Character>
    void character(const Character& c) {
        std::memcpy(at_, c.utf8, sizeof c.utf8);
        at_ += c.length;
    }
    void bytes(const unsigned char* from, std::size_t count) {
        std::memcpy(at_, from, count);
        at_ += count;
    }

  private:
    std::string& out_;
    std::size_t start_;
    char* at_;
};

// Skips the bytes below 0x80 starting at p, eight at a time.
const unsigned char* skipAscii(const unsigned char* p, const unsigned char* end) {
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ULL) break;
        p += 8;
    }
    while (p < end && *p < 0x80) ++p;
    return p;
}

using utf8::sequenceLength;

// The offset of the first byte that is not part of well-formed UTF-8, or size when all are.
std::size_t firstInvalidUtf8(std::string_view text) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    const unsigned char* p = begin;
    while (true) {
        p = skipAscii(p, end);
        if (p == end) return text.size();
        const int length = sequenceLength(p, end);
        if (length < 0) return static_cast<std::size_t>(p - begin);
        p += length;
    }
}

// Valid stretches are copied whole; only the bad bytes are looked at one by one.
void appendUtf8(std::string& out, std::string_view text) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    const unsigned char* p = begin;
    const unsigned char* run = begin;
    while (true) {
        p = skipAscii(p, end);
        if (p == end) break;
        const int length = sequenceLength(p, end);
        if (length > 0) {
            p += length;
            continue;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        out.append(replacementCharacter);
        p += -length;
        run = p;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
}

void appendUtf16(std::string& out, std::string_view bytes, bool bigEndian) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t units = bytes.size() / 2;
    const auto unitAt = [&](std::size_t i) -> std::uint32_t {
        const unsigned char a = p[2 * i];
        const unsigned char b = p[2 * i + 1];
        return bigEndian ? (std::uint32_t{a} << 8 | b) : (std::uint32_t{b} << 8 | a);
    };
    const auto pairAt = [&](std::size_t i) {
        const std::uint32_t unit = unitAt(i);
        return unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units && unitAt(i + 1) >= 0xDC00 &&
               unitAt(i + 1) <= 0xDFFF;
    };
    // The exact size first, so that a large answer is never given room it does not need.
    std::size_t size = bytes.size() % 2 != 0 ? replacementCharacter.size() : 0;
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t unit = unitAt(i);
        if (unit < 0x80) {
            size += 1;
        } else if (unit < 0x800) {
            size += 2;
        } else if (pairAt(i)) {
            size += 4;
            ++i;
        } else {
            size += 3;  // the rest of the first plane, or U+FFFD for a lone surrogate
        }
    }
    Writer writer(out, size);
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t unit = unitAt(i);
        if (unit < 0xD800 || unit > 0xDFFF) {
            writer.codePoint(unit);
        } else if (pairAt(i)) {
            writer.codePoint(0x10000 + ((unit - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00));
            ++i;
        } else {
            writer.replacement();  // a surrogate without its other half
        }
    }
    if (bytes.size() % 2 != 0) writer.replacement();  // half a code unit
}

// windows-1252's 0x80..0x9F. The five bytes it leaves undefined map to the C1 controls of the
// same value, as browsers decode them; every other byte is ISO-8859-1.
constexpr std::array<std::uint16_t, 32> windows1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// A byte's character in UTF-8, ready to copy: up to three bytes and the count.
struct ByteCharacter {
    char utf8[4];
    std::uint8_t length;
};
using ByteTable = std::array<ByteCharacter, 256>;

ByteTable makeByteTable(Encoding encoding) {
    ByteTable table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        char* end;
        if (byte >= 0x80 && encoding == Encoding::Ascii) {
            std::memcpy(table[byte].utf8, replacementCharacter.data(), 3);
            end = table[byte].utf8 + 3;
        } else if (byte >= 0x80 && byte < 0xA0 && encoding == Encoding::Windows1252) {
            end = putCodePoint(table[byte].utf8, windows1252High[byte - 0x80]);
        } else {
            end = putCodePoint(table[byte].utf8, byte);
        }
        table[byte].length = static_cast<std::uint8_t>(end - table[byte].utf8);
    }
    return table;
}

void appendSingleByte(std::string& out, std::string_view bytes, Encoding encoding) {
    static const ByteTable latin1 = makeByteTable(Encoding::Latin1);
    static const ByteTable windows1252 = makeByteTable(Encoding::Windows1252);
    static const ByteTable ascii = makeByteTable(Encoding::Ascii);
    const ByteTable& table = encoding == Encoding::Ascii         ? ascii
                             : encoding == Encoding::Windows1252 ? windows1252
                                                                 : latin1;
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = begin + bytes.size();
    // The exact size first, so that a large answer is never given room it does not need; one
    // spare byte so that every character can be copied as four.
    std::size_t size = 0;
    for (const unsigned char* q = begin; q < end;) {
        const unsigned char* asciiEnd = skipAscii(q, end);
        size += static_cast<std::size_t>(asciiEnd - q);
        for (q = asciiEnd; q < end && *q >= 0x80; ++q) size += table[*q].length;
    }
    Writer writer(out, size + 1);
    const unsigned char* p = begin;
    while (p < end) {
        const unsigned char* asciiEnd = skipAscii(p, end);
        writer.bytes(p, static_cast<std::size_t>(asciiEnd - p));
        for (p = asciiEnd; p < end && *p >= 0x80; ++p) writer.character(table[*p]);
    }
}

struct Decision {
    Encoding encoding;
    std::size_t skip;  // bytes of a byte order mark to leave out
};

Decision decide(std::string_view body, std::string_view contentType) {
    const std::optional<Bom> bom = byteOrderMark(body);
    std::optional<Encoding> chosen;
    if (const auto charset = charsetParameter(contentType)) chosen = encodingByName(*charset);
    if (!chosen && bom) return {bom->encoding, bom->length};
    if (!chosen) chosen = declaredEncoding(body);
    if (!chosen) return {Encoding::Utf8, 0};

    Encoding encoding = *chosen;
    if (encoding == Encoding::Utf16) {
        if (bom && bom->encoding != Encoding::Utf8) return {bom->encoding, bom->length};
        encoding = guessUtf16Order(body);
    }
    // A byte order mark that agrees with the named encoding is a mark, not text.
    const std::size_t skip = (bom && bom->encoding == encoding) ? bom->length : 0;
    return {encoding, skip};
}

void appendDecoded(std::string& out, std::string_view bytes, Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf8:
            appendUtf8(out, bytes);
            break;
        case Encoding::Utf16:
        case Encoding::Utf16Le:
            appendUtf16(out, bytes, false);
            break;
        case Encoding::Utf16Be:
            appendUtf16(out, bytes, true);
            break;
        case Encoding::Latin1:
        case Encoding::Windows1252:
        case Encoding::Ascii:
            appendSingleByte(out, bytes, encoding);
            break;
    }
}

}  // namespace

std::string decodeResponseBody(std::string_view body, std::string_view contentType) {
    const Decision decision = decide(body, contentType);
    const std::string_view bytes = body.substr(decision.skip);
    std::string out;
    if (decision.encoding == Encoding::Utf8) out.reserve(bytes.size());
    appendDecoded(out, bytes, decision.encoding);
    return out;
}

void decodeResponseBodyInPlace(std::string& body, std::string_view contentType) {
    const Decision decision = decide(body, contentType);
    const std::string_view bytes = std::string_view(body).substr(decision.skip);
    if (decision.encoding == Encoding::Utf8 && firstInvalidUtf8(bytes) == bytes.size()) {
        body.erase(0, decision.skip);
        return;
    }
    body = decodeResponseBody(body, contentType);
}

}  // namespace pelmatic
