#include "xml/XmlName.h"

#include "text/Utf8.h"

#include <array>

namespace pelmatic::xmlname {

namespace {

enum : unsigned char { startByte = 1, nameByte = 2 };

// ASCII bytes by what they may be in a name; every name in an answer is ASCII, so this table
// decides nearly every byte of a tag.
constexpr std::array<unsigned char, 128> asciiClasses = [] {
    std::array<unsigned char, 128> classes{};
    for (int c = 'a'; c <= 'z'; ++c) classes[c] = startByte | nameByte;
    for (int c = 'A'; c <= 'Z'; ++c) classes[c] = startByte | nameByte;
    for (int c = '0'; c <= '9'; ++c) classes[c] = nameByte;
    classes['_'] = classes[':'] = startByte | nameByte;
    classes['-'] = classes['.'] = nameByte;
    return classes;
}();

// The length of the character at p when it passes accepts, else 0.
template <typename Accepts>
std::size_t acceptedLength(const unsigned char* p, const unsigned char* end, unsigned char mask,
                           Accepts accepts) {
    if (*p < 0x80) return (asciiClasses[*p] & mask) ? 1 : 0;
    const int length = utf8::sequenceLength(p, end);
    if (length <= 0) return 0;
    return accepts(utf8::codePoint(p, length)) ? static_cast<std::size_t>(length) : 0;
}

}  // namespace

bool isNameStartChar(std::uint32_t c) {
    if (c < 0x80) return asciiClasses[c] & startByte;
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(std::uint32_t c) {
    if (c < 0x80) return asciiClasses[c] & nameByte;
    return isNameStartChar(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
           (c >= 0x203F && c <= 0x2040);
}

std::size_t nameLength(const unsigned char* p, const unsigned char* end) {
    if (p == end) return 0;
    const unsigned char* at = p;
    std::size_t length = acceptedLength(at, end, startByte, isNameStartChar);
    if (length == 0) return 0;
    at += length;
    while (at < end) {
        if (*at < 0x80) {
            if (!(asciiClasses[*at] & nameByte)) break;
            ++at;
            continue;
        }
        length = acceptedLength(at, end, nameByte, isNameChar);
        if (length == 0) break;
        at += length;
    }
    return static_cast<std::size_t>(at - p);
}

}  // namespace pelmatic::xmlname
