#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// UTF-8 and XML character rules, one set for the escaping, the decoding and the check.
namespace pelmatic::utf8 {

// At a lead byte >= 0x80: the well-formed sequence's length, or minus its ill-formed part's.
inline int sequenceLength(const unsigned char* p, const unsigned char* end) {
    // The request's escaping, the answer's decoding and the well-formedness check all call
    // this, so they agree on what a character is; it is inline because all three run it per
    // byte of text that is not ASCII. The ill-formed part is the maximal subpart of the Unicode
    // Standard, which a decoder replaces by one U+FFFD. Overlong forms, surrogates, code points
    // past U+10FFFF and sequences cut short by end are ill-formed.
    const unsigned lead = p[0];
    int continuations;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return -1;
    }
    for (int i = 1; i <= continuations; ++i) {
        if (end - p <= i) return -i;
        if (p[i] < low || p[i] > high) return -i;
        low = 0x80;
        high = 0xBF;
    }
    return continuations + 1;
}

// The code point of the well-formed sequence of that length at p.
inline std::uint32_t codePoint(const unsigned char* p, int length) {
    if (length == 1) return p[0];
    std::uint32_t cp = p[0] & (0x7Fu >> length);
    for (int i = 1; i < length; ++i) cp = (cp << 6) | (p[i] & 0x3Fu);
    return cp;
}

// Whether XML 1.0 can carry the character at all.
inline bool isXmlChar(std::uint32_t cp) {
    // Tab, line feed, carriage return, and everything from U+0020 but surrogates, U+FFFE and
    // U+FFFF.
    if (cp < 0x20) return cp == 0x9 || cp == 0xA || cp == 0xD;
    if (cp <= 0xD7FF) return true;
    if (cp < 0xE000) return false;
    if (cp <= 0xFFFD) return true;
    return cp >= 0x10000 && cp <= 0x10FFFF;
}

// Whether the byte continues a sequence rather than starting a character.
inline bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The first maxBytes of text at most, cut before a character that would not fit whole, so that a
// shortened text never ends in half a character.
inline std::string_view cutAtBoundary(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    while (end > 0 && isContinuation(static_cast<unsigned char>(text[end]))) --end;
    return text.substr(0, end);
}

// The first `characters` characters of text, or all of it when it has no more (a character is
// counted at each byte that is no continuation).
inline std::string_view firstCharacters(std::string_view text, std::size_t characters) {
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!isContinuation(static_cast<unsigned char>(text[at])) && seen++ == characters)
            return text.substr(0, at);
    }
    return text;
}

}  // namespace pelmatic::utf8
