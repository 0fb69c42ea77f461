#include "exchange/WellFormednessCheck.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace pelmatic {

namespace {

// A reference's text in a message is cut here, so that a hostile name cannot flood the box.
constexpr std::size_t shownReferenceLength = 40;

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

bool isXmlChar(std::uint32_t cp) {
    if (cp < 0x20) return cp == 0x9 || cp == 0xA || cp == 0xD;
    if (cp <= 0xD7FF) return true;
    if (cp < 0xE000) return false;  // surrogates
    if (cp <= 0xFFFD) return true;
    return cp >= 0x10000 && cp <= 0x10FFFF;
}

// The length of the well-formed UTF-8 sequence at p (lead byte >= 0x80), or 0: no stray
// continuation bytes, overlong forms, surrogates, code points past U+10FFFF or cut sequences.
std::size_t utf8Length(const unsigned char* p, const unsigned char* end) {
    const unsigned lead = p[0];
    std::size_t continuations;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) <= continuations) return 0;
    for (std::size_t i = 1; i <= continuations; ++i) {
        if (p[i] < low || p[i] > high) return 0;
        low = 0x80;
        high = 0xBF;
    }
    return continuations + 1;
}

// Whether any of eight bytes is below 0x20 or at or above 0x80. A borrow between bytes only
// starts at a byte below 0x20, which is flagged itself, so the answer is exact.
bool needsALook(std::uint64_t word) {
    constexpr std::uint64_t spaces = 0x2020202020202020ULL;
    constexpr std::uint64_t highBits = 0x8080808080808080ULL;
    return ((word - spaces) | word) & highBits;
}

// Where the scan for references stands: in content, inside a tag, or inside a quoted attribute
// value of that tag.
enum class Place { Content, Tag, AttributeValue };

class ReferenceScanner {
  public:
    ReferenceScanner(std::string_view text, std::size_t start) : text_(text), pos_(start) {}

    std::optional<WellFormednessFault> run() {
        std::size_t from = pos_;
        while (true) {
            const std::size_t amp = text_.find('&', from);
            if (amp == std::string_view::npos) return std::nullopt;
            if (!advanceTo(amp)) {
                from = pos_ > amp ? pos_ : amp + 1;  // literal: inside a comment, CDATA or PI
                continue;
            }
            std::size_t end = amp;
            if (auto fault = checkReference(amp, end)) return fault;
            pos_ = end;
            from = end;
        }
    }

  private:
    bool startsWith(std::size_t at, std::string_view prefix) const {
        return text_.substr(at, prefix.size()) == prefix;
    }

    // Moves the scan from pos_ up to target, never looking past target except to find the end
    // of a comment, CDATA section or processing instruction (which the scan then jumps over,
    // so that every byte is looked at once in all). Returns whether target is where a
    // reference may stand: in content or in an attribute value.
    bool advanceTo(std::size_t target) {
        const char* s = text_.data();
        std::size_t i = pos_;
        while (true) {
            switch (place_) {
                case Place::Content:
                    while (i < target && s[i] != '<') ++i;
                    break;
                case Place::Tag:
                    while (i < target && s[i] != '>' && s[i] != '"' && s[i] != '\'') ++i;
                    break;
                case Place::AttributeValue:
                    while (i < target && s[i] != quote_) ++i;
                    break;
            }
            if (i == target) {
                pos_ = target;
                return place_ != Place::Tag;  // between attributes the parser allows no '&'
            }
            const char c = s[i];
            if (place_ == Place::AttributeValue) {
                place_ = Place::Tag;
            } else if (place_ == Place::Tag) {
                if (c == '>') {
                    place_ = Place::Content;
                } else {
                    place_ = Place::AttributeValue;
                    quote_ = c;
                }
            } else if (const std::size_t end = markupEnd(i)) {
                // A comment, CDATA section or processing instruction: its '&' is literal.
                if (target < end) {
                    pos_ = end;
                    return false;
                }
                i = end;
                continue;
            } else {
                place_ = Place::Tag;
            }
            ++i;
        }
    }

    // At a '<' in content: the end of the comment, CDATA section or processing instruction
    // that starts there (the end of the text when it is not closed), or 0 for a tag.
    std::size_t markupEnd(std::size_t lt) const {
        const char next = lt + 1 < text_.size() ? text_[lt + 1] : '\0';
        if (next != '!' && next != '?') return 0;
        std::string_view close;
        std::size_t open;
        if (next == '?') {
            close = "?>", open = 2;
        } else if (startsWith(lt, "<!--")) {
            close = "-->", open = 4;
        } else if (startsWith(lt, "<![CDATA[")) {
            close = "]]>", open = 9;
        } else {
            return 0;
        }
        const std::size_t found = text_.find(close, lt + open);
        return found == std::string_view::npos ? text_.size() : found + close.size();
    }

    std::string shown(std::size_t from, std::size_t to) const {
        std::string reference(text_.substr(from, to - from));
        if (reference.size() <= shownReferenceLength) return reference;
        std::size_t cut = shownReferenceLength;
        while (cut > 0 && (static_cast<unsigned char>(reference[cut]) & 0xC0) == 0x80) --cut;
        reference.resize(cut);
        return reference + "...";
    }

    static bool isNameByte(unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == ':' || c == '.' || c == '-' || c >= 0x80;
    }

    static int digitValue(unsigned char c, bool hex) {
        if (c >= '0' && c <= '9') return c - '0';
        if (!hex) return -1;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The reference at amp; on success end is just past its ';'.
    std::optional<WellFormednessFault> checkReference(std::size_t amp, std::size_t& end) const {
        const auto byteAt = [&](std::size_t i) -> unsigned char {
            return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0;
        };
        std::size_t at = amp + 1;
        if (byteAt(at) == '#') {
            ++at;
            const bool hex = byteAt(at) == 'x';
            if (hex) ++at;
            const std::size_t digitsStart = at;
            std::uint32_t value = 0;
            for (int digit; (digit = digitValue(byteAt(at), hex)) >= 0; ++at)
                value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + digit;
            if (at == digitsStart || byteAt(at) != ';') {
                // Show the byte that broke it off too, when it is a visible one.
                const unsigned char stop = byteAt(at);
                const bool visible = stop > 0x20 && stop < 0x7F && stop != '<';
                return WellFormednessFault{
                    amp, "malformed character reference " + shown(amp, at + (visible ? 1 : 0))};
            }
            end = at + 1;
            if (!isXmlChar(value))
                return WellFormednessFault{amp, "character reference " + shown(amp, end) +
                                                    " to a character that XML does not allow"};
            return std::nullopt;
        }
        while (isNameByte(byteAt(at))) ++at;
        const unsigned char first = byteAt(amp + 1);
        const bool nameStart =
            at > amp + 1 && !(first >= '0' && first <= '9') && first != '.' && first != '-';
        if (!nameStart || byteAt(at) != ';')
            return WellFormednessFault{amp,
                                       "'&' that begins no entity or character reference "
                                       "(a literal ampersand is written &amp;)"};
        end = at + 1;
        const std::string_view name = text_.substr(amp + 1, at - amp - 1);
        if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos")
            return std::nullopt;
        return WellFormednessFault{amp, "reference to the undefined entity " + shown(amp, end)};
    }

    std::string_view text_;
    std::size_t pos_;
    Place place_ = Place::Content;
    char quote_ = '"';
};

}  // namespace

std::optional<WellFormednessFault> findForbiddenCharacter(std::string_view text) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    const unsigned char* p = begin;
    const auto at = [&](const unsigned char* q) { return static_cast<std::size_t>(q - begin); };
    while (true) {
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (needsALook(word)) break;
            p += 8;
        }
        if (p == end) return std::nullopt;
        const unsigned char c = *p;
        if (c >= 0x20 && c < 0x80) {
            ++p;
        } else if (c < 0x20) {
            if (c == '\t' || c == '\n' || c == '\r') {
                ++p;
                continue;
            }
            if (c == 0) return WellFormednessFault{at(p), "NUL character in the document"};
            return WellFormednessFault{
                at(p), "control character " + codePointName(c) + " that XML does not allow"};
        } else {
            const std::size_t length = utf8Length(p, end);
            if (length == 0)
                return WellFormednessFault{at(p), "byte " + byteName(c) + " that is not UTF-8"};
            // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
            if (length == 3 && c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE)
                return WellFormednessFault{at(p), "character " +
                                                      codePointName(0xFFFEu + (p[2] - 0xBEu)) +
                                                      " that XML does not allow"};
            p += length;
        }
    }
}

std::optional<WellFormednessFault> findUndefinedReference(std::string_view text,
                                                          std::size_t rootStart) {
    if (rootStart > text.size()) rootStart = 0;
    return ReferenceScanner(text, rootStart).run();
}

}  // namespace pelmatic
