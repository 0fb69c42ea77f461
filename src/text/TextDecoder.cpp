#include "text/TextDecoder.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "text/AsciiCase.h"
#include "text/Utf8.h"

namespace pelmatic {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

bool isUtf8Name(std::string_view name) {
    return ascii::equalsIgnoringCase(name, "utf-8") || ascii::equalsIgnoringCase(name, "utf8");
}

bool isUtf16Name(std::string_view name) {
    return ascii::startsWithIgnoringCase(name, "utf-16") ||
           ascii::startsWithIgnoringCase(name, "utf16") || ascii::equalsIgnoringCase(name, "ucs-2");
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
        if (!ascii::equalsIgnoringCase(trim(parameter.substr(0, equals)), "charset")) continue;
        std::string_view value = trim(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        value = trim(value);
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

struct Bom {
    std::string_view encoding;
    std::size_t length;
};

// UTF-32's marks first: UTF-32LE's begins with UTF-16LE's.
std::optional<Bom> byteOrderMark(std::string_view body) {
    if (body.substr(0, 4) == "\xFF\xFE\0\0"sv) return Bom{"UTF-32LE", 4};
    if (body.substr(0, 4) == "\0\0\xFE\xFF"sv) return Bom{"UTF-32BE", 4};
    if (body.substr(0, 3) == "\xEF\xBB\xBF"sv) return Bom{"UTF-8", 3};
    if (body.substr(0, 2) == "\xFF\xFE"sv) return Bom{"UTF-16LE", 2};
    if (body.substr(0, 2) == "\xFE\xFF"sv) return Bom{"UTF-16BE", 2};
    return std::nullopt;
}

// What the document says about itself: a UTF-16 document without a byte order mark shows by
// its first two characters, an ASCII-compatible one may name its encoding in the declaration.
std::optional<std::string> declaredEncoding(std::string_view body) {
    if (body.substr(0, 4) == "<\0?\0"sv) return std::string("UTF-16LE");
    if (body.substr(0, 4) == "\0<\0?"sv) return std::string("UTF-16BE");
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
    const std::string_view named = trim(rest.substr(0, close));
    // A declaration read byte by byte is not in UTF-16, whatever it claims (XML's appendix F).
    if (isUtf16Name(named)) return std::string("UTF-8");
    return std::string(named);
}

struct Decision {
    std::string charset;  // as named by its source
    CharsetSource source;
    std::size_t skip;  // bytes of a byte order mark to leave out
};

Decision decide(std::string_view body, std::string_view contentType) {
    if (const auto bom = byteOrderMark(body))
        return {std::string(bom->encoding), CharsetSource::ByteOrderMark, bom->length};
    if (const auto charset = charsetParameter(contentType))
        return {std::string(*charset), CharsetSource::Header, 0};
    if (auto declared = declaredEncoding(body))
        return {std::move(*declared), CharsetSource::Declaration, 0};
    return {"UTF-8", CharsetSource::Default, 0};
}

// The name to give iconv: UTF-16 with no order named takes it from the first character, which
// is almost always ASCII ('<' or white space); iconv alone would assume big-endian.
std::string iconvName(std::string_view charset, std::string_view bytes) {
    if (ascii::equalsIgnoringCase(charset, "utf-16") || ascii::equalsIgnoringCase(charset, "utf16"))
        return (bytes.size() >= 2 && bytes[0] == '\0' && bytes[1] != '\0') ? "UTF-16BE"
                                                                           : "UTF-16LE";
    return std::string(charset);
}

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

// The offset of the first byte that is not part of well-formed UTF-8, or size when all are.
std::size_t firstInvalidUtf8(std::string_view text) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    const unsigned char* p = begin;
    while (true) {
        p = skipAscii(p, end);
        if (p == end) return text.size();
        const int length = utf8::sequenceLength(p, end);
        if (length < 0) return static_cast<std::size_t>(p - begin);
        p += length;
    }
}

// The text with each ill-formed part replaced by one U+FFFD, as the Unicode Standard
// recommends; valid stretches are copied whole.
std::string repairedUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    const unsigned char* p = begin;
    const unsigned char* run = begin;
    while (true) {
        p = skipAscii(p, end);
        if (p == end) break;
        const int length = utf8::sequenceLength(p, end);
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
    return out;
}

// Line and column (from 1, in bytes) of an offset in text, as the XML parser reports them.
TextDecodeError errorAt(std::string reason, std::string_view text, std::size_t textOffset,
                        std::size_t byteOffset) {
    textOffset = std::min(textOffset, text.size());
    const std::string_view before = text.substr(0, textOffset);
    TextDecodeError error;
    error.reason = std::move(reason);
    error.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t lineStart = before.rfind('\n');
    error.column = textOffset - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
    error.byteOffset = byteOffset;
    return error;
}

// EncName of XML: [A-Za-z] ([A-Za-z0-9._] | '-')*.
bool isEncodingName(std::string_view name) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (name.empty() || !letter(name.front())) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    });
}

class IconvHandle {
  public:
    explicit IconvHandle(const std::string& from) : cd_(iconv_open("UTF-8", from.c_str())) {}
    ~IconvHandle() {
        if (valid()) iconv_close(cd_);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

// The size of one code unit, by which a byte that does not decode is stepped over, so that the
// rest stays aligned.
std::size_t codeUnitSize(std::string_view iconvCharset) {
    if (isUtf16Name(iconvCharset)) return 2;
    if (ascii::startsWithIgnoringCase(iconvCharset, "utf-32") ||
        ascii::startsWithIgnoringCase(iconvCharset, "utf32") ||
        ascii::startsWithIgnoringCase(iconvCharset, "ucs-4"))
        return 4;
    return 1;
}

// Converts bytes to UTF-8 through iconv. Each byte iconv cannot read becomes U+FFFD, so the
// whole answer can still be looked at; the first one is the error.
// bytes start at offset in the body as received; their text is appended to out.text.
void convert(IconvHandle& cd, std::string_view bytes, std::size_t offset,
             const std::string& charset, std::size_t unit, DecodedText& out) {
    std::string& text = out.text;
    std::size_t written = text.size();
    // Most answers are mostly ASCII: room for the bytes and a little more, grown as needed.
    text.resize(written + bytes.size() + bytes.size() / 4 + 16);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (true) {
        char* outAt = text.data() + written;
        std::size_t outLeft = text.size() - written;
        const std::size_t result =
            iconv(cd.get(), inLeft ? &in : nullptr, &inLeft, &outAt, &outLeft);
        written = static_cast<std::size_t>(outAt - text.data());
        if (result != static_cast<std::size_t>(-1)) {
            if (inLeft == 0) {
                // Flush a stateful encoding's end (ISO-2022-JP's return to ASCII).
                outAt = text.data() + written;
                outLeft = text.size() - written;
                if (iconv(cd.get(), nullptr, nullptr, &outAt, &outLeft) !=
                    static_cast<std::size_t>(-1)) {
                    written = static_cast<std::size_t>(outAt - text.data());
                    break;
                }
                if (errno == E2BIG) {
                    text.resize(text.size() * 2);
                    continue;
                }
                break;
            }
            continue;
        }
        if (errno == E2BIG) {
            text.resize(text.size() + std::max<std::size_t>(inLeft * 2, 64));
            continue;
        }
        // EILSEQ: a byte that does not decode; EINVAL: a character cut off by the end.
        const bool cutOff = errno == EINVAL;
        const std::size_t at = bytes.size() - inLeft;
        if (!out.error) {
            text.resize(written);
            out.error =
                errorAt(cutOff ? "bytes at the end that are not a whole character in " + charset
                               : "bytes that are not valid " + charset,
                        text, written, offset + at);
        }
        text.resize(written);
        text.append(replacementCharacter);
        written = text.size();
        text.resize(written + inLeft + inLeft / 4 + 16);
        if (cutOff || inLeft == 0) break;
        const std::size_t skipped = std::min(inLeft, unit);
        in += skipped;
        inLeft -= skipped;
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    }
    text.resize(written);
}

// Encodings in which every byte below 0x80 is that ASCII character and nothing else: their
// ASCII stretches are copied as they are and only the rest goes through iconv, which costs
// several times a copy per byte. (Not so for Shift_JIS, whose second bytes may look like
// ASCII, nor for stateful or multi-byte encodings.)
bool isAsciiCompatibleSingleByte(std::string_view charset) {
    for (std::string_view prefix :
         {"iso-8859-", "iso8859-", "iso_8859-", "latin", "windows-125", "cp125", "koi8-"})
        if (ascii::startsWithIgnoringCase(charset, prefix)) return true;
    return ascii::equalsIgnoringCase(charset, "us-ascii") ||
           ascii::equalsIgnoringCase(charset, "ascii");
}

void convertAll(IconvHandle& cd, std::string_view bytes, std::size_t bomLength,
                const std::string& charset, std::size_t unit, DecodedText& out) {
    if (!isAsciiCompatibleSingleByte(charset)) {
        convert(cd, bytes, bomLength, charset, unit, out);
        return;
    }
    out.text.reserve(bytes.size() + bytes.size() / 8 + 16);
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = begin + bytes.size();
    const unsigned char* p = begin;
    while (p < end) {
        const unsigned char* asciiEnd = skipAscii(p, end);
        out.text.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(asciiEnd - p));
        const unsigned char* highEnd = asciiEnd;
        while (highEnd < end && *highEnd >= 0x80) ++highEnd;
        if (highEnd > asciiEnd)
            convert(cd,
                    bytes.substr(static_cast<std::size_t>(asciiEnd - begin),
                                 static_cast<std::size_t>(highEnd - asciiEnd)),
                    bomLength + static_cast<std::size_t>(asciiEnd - begin), charset, unit, out);
        p = highEnd;
    }
}

}  // namespace

DecodedText decodeAnswer(std::string& body, std::string_view contentType) {
    Decision decision = decide(body, contentType);
    DecodedText out;
    out.charset = decision.charset;
    out.source = decision.source;
    const std::string_view bytes = std::string_view(body).substr(decision.skip);

    if (isUtf8Name(decision.charset)) {
        // The common case is checked by hand and kept where it lies: valid UTF-8 is its own
        // text, so a large answer is never copied or held twice.
        const std::size_t bad = firstInvalidUtf8(bytes);
        if (bad == bytes.size()) {
            if (decision.skip == 0) {
                out.sameAsBytes = true;
                out.text = std::move(body);
                body.clear();
            } else {
                out.text = std::string(bytes);
            }
            return out;
        }
        out.text = repairedUtf8(bytes);
        out.error = errorAt("bytes that are not valid UTF-8", bytes, bad, bad + decision.skip);
        return out;
    }

    const std::string name = iconvName(decision.charset, bytes);
    // Only a name of XML's encoding-name form reaches iconv, which would otherwise read a name
    // with stray bytes in it as the one it resembles.
    std::optional<IconvHandle> cd;
    if (isEncodingName(name)) cd.emplace(name);
    if (!cd || !cd->valid()) {
        out.text = repairedUtf8(bytes);
        const char* where = decision.source == CharsetSource::Header ? "the Content-Type header"
                                                                     : "the XML declaration";
        out.error = errorAt("an encoding that is not known (\"" + repairedUtf8(decision.charset) +
                                "\", named by " + where + ")",
                            out.text, 0, 0);
        return out;
    }
    convertAll(*cd, bytes, decision.skip, decision.charset, codeUnitSize(name), out);
    // iconv's own UTF-8 reader (reached by a name such as "UTF8" spelt another way) lets through
    // sequences past U+10FFFF: its text is held to the same rules as the hand-checked path's.
    if (const std::size_t bad = firstInvalidUtf8(out.text); bad != out.text.size()) {
        if (!out.error)
            out.error = errorAt("bytes that are not valid " + decision.charset, out.text, bad,
                                bad + decision.skip);
        out.text = repairedUtf8(out.text);
    }
    return out;
}

std::string decodeResponseBody(std::string_view body, std::string_view contentType) {
    std::string bytes(body);
    return decodeAnswer(bytes, contentType).text;
}

void decodeResponseBodyInPlace(std::string& body, std::string_view contentType) {
    std::string text = decodeAnswer(body, contentType).text;
    body = std::move(text);
}

}  // namespace pelmatic
