#include "xml/WellFormednessCheck.h"

#include "text/Utf8.h"
#include "xml/MarkupScanner.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace pelmatic {

namespace {

std::string codePointName(std::uint32_t cp) {
    std::array<char, 16> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "U+%04X", static_cast<unsigned>(cp));
    return buffer.data();
}

std::string byteName(unsigned char byte) {
    std::array<char, 8> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "0x%02X", static_cast<unsigned>(byte));
    return buffer.data();
}

using utf8::isXmlChar;

// The length of the well-formed UTF-8 sequence at p (lead byte >= 0x80), or 0.
std::size_t utf8Length(const unsigned char* p, const unsigned char* end) {
    const int length = utf8::sequenceLength(p, end);
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

// The length of the UTF-8 sequence at p (lead byte >= 0x80) when it is well-formed and
// encodes a character XML allows, else 0. Two- and three-byte forms, by far the most common,
// are checked inline; the rest goes the long way.
inline std::size_t allowedSequenceLength(const unsigned char* p, const unsigned char* end) {
    const unsigned c = p[0];
    if (c < 0xE0) return (c >= 0xC2 && end - p >= 2 && (p[1] & 0xC0) == 0x80) ? 2 : 0;
    if (c < 0xF0) {
        if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
        const std::uint32_t cp = (c & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
        return isXmlChar(cp) && cp >= 0x800 ? 3 : 0;
    }
    return utf8Length(p, end);
}

// Why the character at p, which the scan did not allow, is not allowed.
WellFormednessFault forbiddenCharacterAt(const unsigned char* p, const unsigned char* end,
                                         std::size_t offset) {
    const unsigned char c = *p;
    if (c == 0) return {offset, "NUL character in the document"};
    if (c < 0x20)
        return {offset, "control character " + codePointName(c) + " that XML does not allow"};
    // A well-formed sequence refused all the same is U+FFFE or U+FFFF (EF BF BE, EF BF BF).
    if (utf8Length(p, end) == 3)
        return {offset, "character " + codePointName(0xFFFEu + (p[2] - 0xBEu)) +
                            " that XML does not allow"};
    return {offset, "byte " + byteName(c) + " that is not UTF-8"};
}

constexpr std::uint64_t everyByte = 0x0101010101010101ULL;
constexpr std::uint64_t highBits = 0x8080808080808080ULL;

// Whether any of eight bytes is below 0x20 or at or above 0x80. A borrow between bytes only
// starts at a byte below 0x20, which is flagged itself, so the answer is exact.
bool needsALook(std::uint64_t word) { return ((word - 0x20 * everyByte) | word) & highBits; }

// 0x80 in each byte of word that is zero, exactly (no borrow runs between bytes).
std::uint64_t zeroBytes(std::uint64_t word) {
    constexpr std::uint64_t low7 = 0x7F * everyByte;
    return ~(((word & low7) + low7) | word | low7);
}

// Whether every byte of an ASCII word that is below 0x20 is tab, line feed or carriage return,
// as in indented text, where nearly every word holds a line break.
bool onlyLineControls(std::uint64_t word) {
    const std::uint64_t controls = ~(word + 0x60 * everyByte) & highBits;
    const std::uint64_t allowed = zeroBytes(word ^ ('\t' * everyByte)) |
                                  zeroBytes(word ^ ('\n' * everyByte)) |
                                  zeroBytes(word ^ ('\r' * everyByte));
    return (controls & ~allowed) == 0;
}

}  // namespace

std::optional<WellFormednessFault> findForbiddenCharacter(std::string_view text) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    const unsigned char* p = begin;
    while (true) {
        while (end - p >= 16) {
            std::uint64_t words[2];
            std::memcpy(words, p, 16);
            if (needsALook(words[0]) || needsALook(words[1])) break;
            p += 16;
        }
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (needsALook(word) && ((word & highBits) || !onlyLineControls(word))) break;
            p += 8;
        }
        if (p == end) return std::nullopt;
        // One character at a time until sixteen bytes in a row were plain, so that text in a
        // non-Latin script does not bounce between the two loops.
        const unsigned char* plainUntil = std::min(end, p + 16);
        while (p < plainUntil) {
            const unsigned char c = *p;
            if (c >= 0x20 && c < 0x80) {
                ++p;
            } else if (c == '\t' || c == '\n' || c == '\r') {
                ++p;
            } else if (const std::size_t length = allowedSequenceLength(p, end)) {
                p += length;
                plainUntil = std::min(end, p + 16);
            } else {
                return forbiddenCharacterAt(p, end, static_cast<std::size_t>(p - begin));
            }
        }
    }
}

std::optional<WellFormednessFault> findMarkupFault(std::string_view text) {
    return MarkupScanner(text).run();
}

}  // namespace pelmatic
