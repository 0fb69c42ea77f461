/*
 * Measures and classifies XML name characters beyond ASCII. The inline nameLength in the header
 * settles ASCII names by table and hands over at a byte from 0x80; the scan here then starts again
 * at the name's first byte.
 */
#include "xml/XmlName.h"

#include "text/Utf8.h"

namespace pelmatic::xmlname {

namespace {

// The length of the character at p when it passes accepts, else 0.
template <typename Accepts>
std::size_t acceptedLength(const unsigned char* p, const unsigned char* end, unsigned char mask,
                           Accepts accepts) {
    // Reads *p unchecked, so p must lie before end; mask and accepts must describe the same set.
    if (*p < 0x80) return (detail::byteClasses[*p] & mask) ? 1 : 0;
    const int length = utf8::sequenceLength(p, end);
    if (length <= 0) return 0;
    return accepts(utf8::codePoint(p, length)) ? static_cast<std::size_t>(length) : 0;
}

}  // namespace

bool isNameStartChar(std::uint32_t c) {
    if (c < 0x80) return detail::byteClasses[c] & detail::startByte;
    // The gaps matter: U+00D7, U+00F7, U+037E and the surrogates are left out.
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(std::uint32_t c) {
    if (c < 0x80) return detail::byteClasses[c] & detail::nameByte;
    // These extra characters, such as combining marks, may continue a name but not begin one.
    return isNameStartChar(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
           (c >= 0x203F && c <= 0x2040);
}

std::size_t detail::nameLengthBeyondAscii(const unsigned char* p, const unsigned char* end) {
    const unsigned char* at = p;
    std::size_t length = acceptedLength(at, end, startByte, isNameStartChar);
    if (length == 0) return 0;
    at += length;
    while (at < end && (length = acceptedLength(at, end, nameByte, isNameChar)) > 0) at += length;
    // Counts bytes, not characters: 61 C3 A9 2D ("aé-") gives 4.
    return static_cast<std::size_t>(at - p);
}

}  // namespace pelmatic::xmlname
