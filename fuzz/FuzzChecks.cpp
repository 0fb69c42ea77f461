/*
 * Stops the run on a broken property and judges text by the rules of UTF-8 and XML. One decoder
 * serves the rest: the two validity checks and the read-back model step through their text by the
 * length it returns, where 0 means malformed bytes. The validity checks give up at that point,
 * while the read-back model skips a byte and goes on.
 */
#include "FuzzChecks.h"

#include <cstdio>
#include <cstdlib>

namespace pelmatic::fuzz {

void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

// The caller must keep at below text.size(), since the lead byte is read before any bound is
// looked at. When 0 comes back, codePoint may hold a partial value.
std::size_t decodeUtf8(std::string_view text, std::size_t at, std::uint32_t& codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        codePoint = codePoint << 6 | (byte(i) & 0x3F);
    }
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length]) return 0;  // overlong
    if (codePoint > 0x10FFFF) return 0;
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
    return length;
}

bool isValidUtf8(std::string_view text) {
    std::uint32_t codePoint;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = decodeUtf8(text, at, codePoint);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

bool isXmlChar(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool isCarriableText(std::string_view text) {
    std::uint32_t codePoint;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = decodeUtf8(text, at, codePoint);
        if (length == 0 || !isXmlChar(codePoint)) return false;
        at += length;
    }
    return true;
}

std::string asReadBack(std::string_view typed) {
    std::string kept;
    std::uint32_t codePoint;
    for (std::size_t at = 0; at < typed.size();) {
        const std::size_t length = decodeUtf8(typed, at, codePoint);
        if (length == 0) {
            // Moving on by a single byte keeps a good character after a broken lead: C3 41 still
            // yields "A".
            ++at;
            continue;
        }
        if (isXmlChar(codePoint)) kept.append(typed.substr(at, length));
        at += length;
    }
    // Line ends are folded after the filtering, because dropping a character can join them: "\r",
    // 0x01, "\n" becomes "\r\n" and reads as one "\n".
    std::string read;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i] != '\r') {
            read += kept[i];
            continue;
        }
        read += '\n';
        if (i + 1 < kept.size() && kept[i + 1] == '\n') ++i;
    }
    return read;
}

}  // namespace pelmatic::fuzz
