#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The characters XML 1.0 (fifth edition) lets a name begin with and continue with.
namespace pelmatic::xmlname {

bool isNameStartChar(std::uint32_t cp);
bool isNameChar(std::uint32_t cp);

namespace detail {

enum : unsigned char { startByte = 1, nameByte = 2 };

// ASCII bytes by what they may be in a name; every name in an answer is ASCII, so this table
// decides nearly every byte of a tag. Bytes from 0x80 are neither: they go the long way.
inline constexpr std::array<unsigned char, 256> byteClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (int c = 'a'; c <= 'z'; ++c) classes[c] = startByte | nameByte;
    for (int c = 'A'; c <= 'Z'; ++c) classes[c] = startByte | nameByte;
    for (int c = '0'; c <= '9'; ++c) classes[c] = nameByte;
    classes['_'] = classes[':'] = startByte | nameByte;
    classes['-'] = classes['.'] = nameByte;
    return classes;
}();

// nameLength for a name that begins with, or runs into, a byte from 0x80.
std::size_t nameLengthBeyondAscii(const unsigned char* p, const unsigned char* end);

}  // namespace detail

// The length in bytes of the name that starts at p (UTF-8), or 0 when no name starts there.
inline std::size_t nameLength(const unsigned char* p, const unsigned char* end) {
    using detail::byteClasses;
    if (p == end) return 0;
    if (!(byteClasses[*p] & detail::startByte))
        return *p >= 0x80 ? detail::nameLengthBeyondAscii(p, end) : 0;
    const unsigned char* at = p + 1;
    // Four bytes a step while the text is long enough to need no check of its end.
    while (end - at >= 4 && (byteClasses[at[0]] & byteClasses[at[1]] & byteClasses[at[2]] &
                             byteClasses[at[3]] & detail::nameByte))
        at += 4;
    while (at < end && (byteClasses[*at] & detail::nameByte)) ++at;
    if (at < end && *at >= 0x80) return detail::nameLengthBeyondAscii(p, end);
    return static_cast<std::size_t>(at - p);
}

}  // namespace pelmatic::xmlname
