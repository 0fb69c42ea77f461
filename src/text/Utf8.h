#pragma once

#include <cstdint>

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

}  // namespace pelmatic::utf8
