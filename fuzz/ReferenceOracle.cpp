/*
 * Scans markup in one pass for an ampersand that starts no permitted reference. The scan tracks
 * whether it stands in content, in a tag or in a quoted value, and jumps over comments, CDATA
 * sections and processing instructions, where an ampersand is plain text. Each ampersand found in
 * content or a value is judged on the text up to the next semicolon.
 */
#include "ReferenceOracle.h"

#include <cstdint>
#include <string>

#include "FuzzChecks.h"

namespace pelmatic::fuzz {

namespace {

bool isDigit(char c, bool hex) {
    if (c >= '0' && c <= '9') return true;
    return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

// Whether the reference at text[amp] is one that a document may use.
bool isGoodReference(std::string_view text, std::size_t amp) {
    const std::size_t semicolon = text.find(';', amp);
    if (semicolon == std::string_view::npos) return false;
    const std::string_view body = text.substr(amp + 1, semicolon - amp - 1);
    if (body == "amp" || body == "lt" || body == "gt" || body == "quot" || body == "apos")
        return true;
    if (body.size() >= 2 && body[0] == '#') {
        const bool hex = body[1] == 'x';
        // Just a lower-case x marks hexadecimal. "#X41" leaves "X41" as decimal digits and fails
        // at the X.
        const std::string_view digits = body.substr(hex ? 2 : 1);
        if (digits.empty()) return false;
        std::uint64_t value = 0;
        for (char c : digits) {
            if (!isDigit(c, hex)) return false;
            // Setting bit 0x20 folds letters to lower case, so "F" and "f" both give 15.
            const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
            // Checked at each digit, so value stays small enough that the next multiplication
            // cannot overflow, however long the number is.
            if (value > 0x10FFFF) return false;
        }
        return isXmlChar(static_cast<std::uint32_t>(value));
    }
    return false;
}

}  // namespace

std::optional<std::size_t> firstBadReference(std::string_view text, std::size_t rootStart) {
    enum { Content, Tag, Value } place = Content;
    char quote = 0;
    for (std::size_t i = rootStart; i < text.size(); ++i) {
        const char c = text[i];
        if (place == Content && c == '<') {
            const std::string_view rest = text.substr(i);
            std::string_view open, close;
            if (rest.starts_with("<!--"))
                open = "<!--", close = "-->";
            else if (rest.starts_with("<![CDATA["))
                open = "<![CDATA[", close = "]]>";
            else if (rest.starts_with("<?"))
                open = "<?", close = "?>";
            if (close.empty()) {
                place = Tag;
                continue;
            }
            // The search starts past the opening mark, so the dashes of "<!-->" cannot also close
            // it.
            const std::size_t end = text.find(close, i + open.size());
            if (end == std::string_view::npos) return std::nullopt;
            i = end + close.size() - 1;
            continue;
        }
        if (place == Tag) {
            // A ">" inside quotes never gets here, as place is then Value; it does not end the
            // tag.
            if (c == '>') place = Content;
            if (c == '"' || c == '\'') place = Value, quote = c;
            continue;
        }
        if (place == Value && c == quote) {
            place = Tag;
            continue;
        }
        if (c != '&') continue;
        if (!isGoodReference(text, i)) return i;
        // The reference was good, so its semicolon exists and find cannot return npos.
        i = text.find(';', i);
    }
    return std::nullopt;
}

}  // namespace pelmatic::fuzz
