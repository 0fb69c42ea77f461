/*
 * Works out which encoding an XML answer is read in and whether the answer's own XML declaration
 * contradicts that. chooseEncoding tries the sources by rank and returns the name with its source;
 * the caller decodes the start of the answer and passes both to disagreement, which uses the
 * source to decide what to compare. The remaining functions classify encoding names for the
 * conversion. Nothing is kept between calls, and the views returned point into the caller's text,
 * which must outlive them.
 */
#include "text/EncodingLabel.h"

#include <algorithm>
#include <array>

#include "text/AsciiCase.h"

namespace pelmatic {

namespace {

using namespace std::string_view_literals;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the same characters, which declaredEncoding relies on to compute an
// offset. Text of white space alone gives an empty view.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Matching by prefix lets UTF-16LE and UTF-16BE count along with plain UTF-16.
bool isUtf16Name(std::string_view name) {
    return ascii::startsWithIgnoringCase(name, "utf-16") ||
           ascii::startsWithIgnoringCase(name, "utf16") || ascii::equalsIgnoringCase(name, "ucs-2");
}

// The charset parameter of a Content-Type value such as `text/xml; Charset="UTF-8"`.
std::optional<std::string_view> charsetParameter(std::string_view contentType) {
    // What stands before the first semicolon is the media type and is passed over.
    std::size_t semicolon = contentType.find(';');
    while (semicolon != std::string_view::npos) {
        std::string_view rest = contentType.substr(semicolon + 1);
        const std::size_t next = rest.find(';');
        std::string_view parameter = rest.substr(0, next);
        // Moved on before the checks below, whose continue would otherwise repeat the same
        // parameter forever. next counts from rest: in `text/xml; a=b; charset=x` the first
        // semicolon is at 8 and next is 4, giving 8 + 1 + 4 = 13.
        semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;

        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) continue;
        if (!ascii::equalsIgnoringCase(trim(parameter.substr(0, equals)), "charset")) continue;
        std::string_view value = trim(parameter.substr(equals + 1));
        // With one character, a lone quote would count as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Trimmed again for white space inside the quotes. An empty value does not count, and the
        // search goes on to the next parameter.
        value = trim(value);
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

// The encoding views point at string literals, so they stay valid after the body is gone.
struct Bom {
    std::string_view encoding;
    std::size_t length;
};

// UTF-32's marks first: UTF-32LE's begins with UTF-16LE's.
std::optional<Bom> byteOrderMark(std::string_view body) {
    // The sv suffix keeps the zero bytes; as a plain C string this mark would end after FF FE. A
    // body shorter than a mark simply compares unequal.
    if (body.substr(0, 4) == "\xFF\xFE\0\0"sv) return Bom{"UTF-32LE", 4};
    if (body.substr(0, 4) == "\0\0\xFE\xFF"sv) return Bom{"UTF-32BE", 4};
    if (body.substr(0, 3) == "\xEF\xBB\xBF"sv) return Bom{"UTF-8", 3};
    if (body.substr(0, 2) == "\xFF\xFE"sv) return Bom{"UTF-16LE", 2};
    if (body.substr(0, 2) == "\xFE\xFF"sv) return Bom{"UTF-16BE", 2};
    return std::nullopt;
}

// A charset name in lower case without '-' or '_': "UTF-16LE" and "utf16le" are one.
std::string folded(std::string_view name) {
    std::string out;
    for (const char c : name)
        if (c != '-' && c != '_') out += ascii::toLower(c);
    return out;
}

// Whether a declaration naming `named` agrees with the encoding `used` that a byte order
// mark or the first characters show (UTF-8, or UTF-16 or UTF-32 in a given byte order). A
// name without a byte order agrees with either.
bool agrees(std::string_view named, std::string_view used) {
    const std::string name = folded(named);
    const std::string usedName = folded(used);
    if (name == usedName) return true;
    // UTF-8 has no byte order to leave open, so only the equal name above agrees.
    if (usedName == "utf8") return false;
    // Written as folded leaves them, without a byte order: after a UTF-16LE mark "UTF-16" is found
    // here and agrees, while "UTF-16BE" folds to utf16be, is not found and disagrees.
    static constexpr std::array<std::string_view, 3> utf16{"utf16", "ucs2", "iso10646ucs2"};
    static constexpr std::array<std::string_view, 3> utf32{"utf32", "ucs4", "iso10646ucs4"};
    const auto& family = usedName.starts_with("utf16") ? utf16 : utf32;
    return std::find(family.begin(), family.end(), name) != family.end();
}

// "an XML declaration naming \"name\"" and what follows.
std::string namingReason(std::string_view name, std::string_view rest) {
    std::string reason = "an XML declaration naming \"";
    reason.append(name).append("\"").append(rest);
    return reason;
}

}  // namespace

std::optional<NamedEncoding> declaredEncoding(std::string_view text) {
    // The white space after the name tells a declaration from another instruction such as
    // <?xml-stylesheet. The size is tested before text[5] is read.
    if (text.substr(0, 5) != "<?xml" || text.size() < 6 || !isSpace(text[5])) return std::nullopt;
    std::string_view declaration = text.substr(0, 1024);
    // Without a "?>" find gives npos, and the whole kilobyte is searched.
    declaration = declaration.substr(0, declaration.find("?>"));
    std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) return std::nullopt;
    // Steps over the eight letters of "encoding".
    at += 8;
    const auto skipSpace = [&] {
        while (at < declaration.size() && isSpace(declaration[at])) ++at;
    };
    skipSpace();
    if (at == declaration.size() || declaration[at] != '=') return std::nullopt;
    ++at;
    skipSpace();
    if (at == declaration.size() || (declaration[at] != '"' && declaration[at] != '\''))
        return std::nullopt;
    // The name runs to the next quote of the same kind as the opening one.
    const char quote = declaration[at++];
    const std::size_t close = declaration.find(quote, at);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view name = trim(declaration.substr(at, close - at));
    // Both views lie in the same text, so the pointers' difference is the name's position: 30 in
    // `<?xml version="1.0" encoding="UTF-8"?>`.
    return NamedEncoding{name, static_cast<std::size_t>(name.data() - declaration.data())};
}

EncodingChoice chooseEncoding(std::string_view body, std::string_view contentType) {
    if (const auto bom = byteOrderMark(body))
        return {std::string(bom->encoding), CharsetSource::ByteOrderMark, bom->length, {}};
    if (const auto charset = charsetParameter(contentType))
        return {std::string(*charset), CharsetSource::Header, 0, {}};
    // "<?" in two-byte units: 3C 00 3F 00 is little-endian, 00 3C 00 3F big-endian. namedAt stays
    // empty, since the encoding was seen in the bytes and not read from a name.
    if (body.substr(0, 4) == "<\0?\0"sv) return {"UTF-16LE", CharsetSource::Declaration, 0, {}};
    if (body.substr(0, 4) == "\0<\0?"sv) return {"UTF-16BE", CharsetSource::Declaration, 0, {}};
    // The offset kept in namedAt tells disagreement that the charset is the declaration's own
    // word.
    if (const auto named = declaredEncoding(body))
        return {std::string(named->name), CharsetSource::Declaration, 0, named->offset};
    return {"UTF-8", CharsetSource::Default, 0, {}};
}

std::optional<Disagreement> disagreement(const EncodingChoice& choice, std::string_view head) {
    // A charset from the header outranks the declaration, and the UTF-8 default is reached only
    // when no declared encoding could be read.
    if (choice.source != CharsetSource::ByteOrderMark &&
        choice.source != CharsetSource::Declaration)
        return std::nullopt;
    const std::optional<NamedEncoding> declared = declaredEncoding(head);
    if (choice.namedAt) {
        // Read byte by byte, the declaration named this encoding; decoded in it, it must say
        // the same, or the bytes are not in it (UTF-16 named in single bytes, say).
        if (declared && folded(declared->name) == folded(choice.charset)) return std::nullopt;
        // The place is given in bytes of the body, because the decoded head may hold no readable
        // name to point at.
        return Disagreement{namingReason(choice.charset, ", an encoding its own bytes are not in"),
                            *choice.namedAt, true};
    }
    // No declared encoding is no contradiction. A UTF-8 mark before a declaration of ISO-8859-1 is
    // one: iso88591 is not utf8.
    if (!declared || agrees(declared->name, choice.charset)) return std::nullopt;
    const std::string shownBy = choice.source == CharsetSource::ByteOrderMark
                                    ? " after a byte order mark of " + choice.charset
                                    : " in text whose first characters show " + choice.charset;
    return Disagreement{namingReason(declared->name, shownBy), declared->offset, false};
}

bool isUtf8Name(std::string_view name) {
    return ascii::equalsIgnoringCase(name, "utf-8") || ascii::equalsIgnoringCase(name, "utf8");
}

bool isEncodingName(std::string_view name) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // The empty name is refused first, as front() needs a character. Letters are tested by range,
    // so the locale has no say and bytes from 0x80 up are refused.
    if (name.empty() || !letter(name.front())) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    });
}

std::string iconvName(std::string_view charset, std::string_view bytes) {
    // Bytes 00 3C give UTF-16BE and 3C 00 UTF-16LE; fewer than two bytes, or two that are not
    // zero, also give UTF-16LE. Other names pass through unchanged.
    if (ascii::equalsIgnoringCase(charset, "utf-16") || ascii::equalsIgnoringCase(charset, "utf16"))
        return (bytes.size() >= 2 && bytes[0] == '\0' && bytes[1] != '\0') ? "UTF-16BE"
                                                                           : "UTF-16LE";
    return std::string(charset);
}

// UTF-8 and other multi-byte encodings fall through to 1, since an ASCII character takes one byte
// there.
std::size_t codeUnitSize(std::string_view iconvCharset) {
    if (isUtf16Name(iconvCharset)) return 2;
    if (ascii::startsWithIgnoringCase(iconvCharset, "utf-32") ||
        ascii::startsWithIgnoringCase(iconvCharset, "utf32") ||
        ascii::startsWithIgnoringCase(iconvCharset, "ucs-4"))
        return 4;
    return 1;
}

// Prefixes cover whole families, "windows-125" taking in windows-1250 and windows-1252 alike. A
// name not listed gives false, UTF-8 among them, whose characters beyond ASCII take several bytes.
bool isAsciiCompatibleSingleByte(std::string_view charset) {
    for (std::string_view prefix :
         {"iso-8859-", "iso8859-", "iso_8859-", "latin", "windows-125", "cp125", "koi8-"})
        if (ascii::startsWithIgnoringCase(charset, prefix)) return true;
    return ascii::equalsIgnoringCase(charset, "us-ascii") ||
           ascii::equalsIgnoringCase(charset, "ascii");
}

}  // namespace pelmatic
