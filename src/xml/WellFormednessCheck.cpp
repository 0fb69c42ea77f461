#include "xml/WellFormednessCheck.h"

#include "text/Utf8.h"

#include <algorithm>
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

// Where the scan for references stands: in content, inside a tag, or inside a quoted attribute
// value of that tag.
enum class Place { Content, Tag, AttributeValue };

// Finds each '&' and decides whether it stands in content or an attribute value (a reference)
// or in a comment, CDATA section or processing instruction (literal text). Between two '&' it
// looks only at the marks that can change that: in a stretch with no '!', '?' or quote the
// place follows from the last '<' or '>' alone, found by looking back from the '&'. So an
// answer without '&' costs one search, and one with a '&' in every record little more.
class ReferenceScanner {
  public:
    ReferenceScanner(std::string_view text, std::size_t start) : text_(text), pos_(start) {}

    std::optional<WellFormednessFault> run() {
        std::size_t from = pos_;
        while (true) {
            const std::size_t amp = text_.find('&', from);
            if (amp == std::string_view::npos) return std::nullopt;
            if (!advanceTo(amp)) {
                from = pos_ > amp ? pos_ : amp + 1;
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

    // The first '!', '?' or quote at or after from, or the text's size. Each of the four is
    // looked for on its own (memchr) and remembered, so that the text is searched once for each.
    std::size_t nextPlaceMark(std::size_t from) {
        static constexpr std::array<char, 4> marks{'!', '?', '"', '\''};
        std::size_t nearest = text_.size();
        for (std::size_t k = 0; k < marks.size(); ++k) {
            std::size_t& next = nextMark_[k];
            if (next == unknown || next < from) {
                const std::size_t found = text_.find(marks[k], from);
                next = found == std::string_view::npos ? text_.size() : found;
            }
            nearest = std::min(nearest, next);
        }
        return nearest;
    }

    // Moves the place from pos_ over a stretch up to to that holds no '!', '?' or quote. In an
    // attribute value nothing there ends it; elsewhere the last '<' opens a tag and the last
    // '>' closes one. Returns where that last '<' or '>' was, or npos.
    std::size_t crossPlainStretch(std::size_t to) {
        std::size_t last = std::string_view::npos;
        if (place_ != Place::AttributeValue) {
            for (std::size_t i = to; i > pos_;) {
                const char c = text_[--i];
                if (c == '<' || c == '>') {
                    place_ = c == '<' ? Place::Tag : Place::Content;
                    last = i;
                    break;
                }
            }
        }
        pos_ = to;
        return last;
    }

    // Moves the scan from pos_ up to target. Returns whether target is where a reference may
    // stand: in content or in an attribute value. When target lies in a comment, CDATA section
    // or processing instruction, pos_ ends up past that.
    bool advanceTo(std::size_t target) {
        while (true) {
            const std::size_t mark = nextPlaceMark(pos_);
            if (mark >= target) {
                crossPlainStretch(target);
                return place_ != Place::Tag;  // between attributes the parser allows no '&'
            }
            const std::size_t lastAngle = crossPlainStretch(mark);
            const char c = text_[mark];
            pos_ = mark + 1;
            switch (place_) {
                case Place::AttributeValue:
                    if (c == quote_) place_ = Place::Tag;
                    break;
                case Place::Content:
                    break;  // '!', '?' and quotes are plain text here
                case Place::Tag:
                    if (c == '"' || c == '\'') {
                        place_ = Place::AttributeValue;
                        quote_ = c;
                    } else if (lastAngle != unknown && lastAngle + 1 == mark &&
                               text_[lastAngle] == '<') {
                        // "<!" or "<?": a comment, CDATA section or processing instruction.
                        if (const std::size_t end = markupEnd(lastAngle)) {
                            place_ = Place::Content;
                            pos_ = end;
                            if (target < end) return false;
                        }
                    }
                    break;
            }
        }
    }

    // At a '<' in content: the end of the comment, CDATA section or processing instruction
    // that starts there (the end of the text when it is not closed), or 0 for anything else.
    std::size_t markupEnd(std::size_t lt) const {
        std::string_view close;
        std::size_t open;
        if (startsWith(lt, "<?")) {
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
        return WellFormednessFault{amp, "reference to the entity " + shown(amp, end) +
                                            ", which is none of XML's five predefined ones "
                                            "(entities that a DTD declares are not read)"};
    }

    static constexpr std::size_t unknown = std::string_view::npos;

    std::string_view text_;
    std::size_t pos_;
    Place place_ = Place::Content;
    char quote_ = '"';
    std::array<std::size_t, 4> nextMark_{unknown, unknown, unknown, unknown};
};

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

std::optional<WellFormednessFault> findUndefinedReference(std::string_view text,
                                                          std::size_t rootStart) {
    if (rootStart > text.size()) rootStart = 0;
    return ReferenceScanner(text, rootStart).run();
}

}  // namespace pelmatic
