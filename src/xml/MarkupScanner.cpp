#include "xml/MarkupScanner.h"

#include "text/Utf8.h"
#include "xml/DocumentTypeCheck.h"
#include "xml/XmlName.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace pelmatic {

namespace {

// Bytes by the roles the hot loops test them for, so that each loop costs a load and a test.
enum : unsigned char {
    spaceByte = 1,    // S
    contentStop = 2,  // ends a run of character data: '<', '&', and '>' for "]]>"
    valueStop = 4,    // ends a run of an attribute value: '<', '&' and both quotes
};

constexpr std::array<unsigned char, 256> byteClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (const char c : {' ', '\t', '\n', '\r'}) classes[static_cast<unsigned char>(c)] = spaceByte;
    for (const char c : {'<', '&', '>'}) classes[static_cast<unsigned char>(c)] |= contentStop;
    for (const char c : {'<', '&', '"', '\''}) classes[static_cast<unsigned char>(c)] |= valueStop;
    return classes;
}();

// A tag with more attributes than this checks them for repeats by hash instead of one by one.
constexpr std::size_t fewAttributes = 12;

// A reference's or a name's text in a message is cut here, so that a hostile one cannot flood
// the box.
constexpr std::size_t shownLength = 40;

std::string shown(std::string_view text) {
    if (text.size() <= shownLength) return std::string(text);
    std::size_t cut = shownLength;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "...";
}

int digitValue(unsigned char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isXmlNamed(std::string_view name) {
    return name.size() == 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' &&
           (name[2] | 0x20) == 'l';
}

}  // namespace

MarkupScanner::MarkupScanner(std::string_view text)
    : text_(text),
      begin_(reinterpret_cast<const Byte*>(text.data())),
      end_(begin_ + text.size()),
      p_(begin_) {}

bool MarkupScanner::fail(const Byte* at, std::string reason) {
    fault_ = WellFormednessFault{offsetOf(at), std::move(reason)};
    return false;
}

bool MarkupScanner::startsWith(const Byte* at, std::string_view prefix) const {
    return static_cast<std::size_t>(end_ - at) >= prefix.size() &&
           std::memcmp(at, prefix.data(), prefix.size()) == 0;
}

const MarkupScanner::Byte* MarkupScanner::find(const Byte* from, std::string_view needle) const {
    const std::size_t found = text_.find(needle, offsetOf(from));
    return found == std::string_view::npos ? nullptr : begin_ + found;
}

const MarkupScanner::Byte* MarkupScanner::skipSpace(const Byte* at) const {
    while (at < end_ && (byteClasses[*at] & spaceByte)) ++at;
    return at;
}

std::optional<WellFormednessFault> MarkupScanner::run() {
    // A byte order mark is no part of the document.
    if (startsWith(p_, "\xEF\xBB\xBF")) p_ += 3;
    if (startsWith(p_, "<?xml") && xmlname::nameLength(p_ + 2, end_) == 3 && !scanXmlDeclaration())
        return fault_;
    if (!scanOutsideRoot(false) || !scanContent() || !scanOutsideRoot(true)) return fault_;
    return std::nullopt;
}

// XMLDecl ::= '<?xml' VersionInfo EncodingDecl? SDDecl? S? '?>', in that order and nothing else.
bool MarkupScanner::scanXmlDeclaration() {
    p_ += 5;
    std::string_view value;
    const Byte* valueAt = nullptr;
    if (!scanPseudoAttribute("version", value, valueAt)) {
        if (fault_) return false;
        return fail(p_, "the XML declaration does not begin with its version");
    }
    bool digits = value.size() > 2 && value.substr(0, 2) == "1.";
    for (std::size_t i = 2; digits && i < value.size(); ++i)
        digits = value[i] >= '0' && value[i] <= '9';
    if (!digits) return fail(valueAt, "XML version \"" + shown(value) + "\" is not 1.x");
    if (scanPseudoAttribute("encoding", value, valueAt)) {
        bool wellFormed = !value.empty() && isAsciiLetter(static_cast<Byte>(value[0]));
        for (const char c : value)
            wellFormed = wellFormed && (isAsciiLetter(static_cast<Byte>(c)) ||
                                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-');
        if (!wellFormed)
            return fail(valueAt, "encoding name \"" + shown(value) + "\" is malformed");
    } else if (fault_) {
        return false;
    }
    if (scanPseudoAttribute("standalone", value, valueAt)) {
        if (value != "yes" && value != "no")
            return fail(valueAt,
                        "standalone must be \"yes\" or \"no\", not \"" + shown(value) + "\"");
    } else if (fault_) {
        return false;
    }
    p_ = skipSpace(p_);
    if (!startsWith(p_, "?>"))
        return fail(p_,
                    "the XML declaration holds something other than version, encoding and "
                    "standalone, in that order");
    p_ += 2;
    return true;
}

// S name Eq quoted-value at p_. Returns false, with no fault and p_ unmoved, when the name is
// not there; with a fault when it is but the rest is malformed.
bool MarkupScanner::scanPseudoAttribute(std::string_view name, std::string_view& value,
                                        const Byte*& valueStart) {
    const Byte* at = skipSpace(p_);
    if (at == p_ || !startsWith(at, name)) return false;
    at = skipSpace(at + name.size());
    if (at == end_ || *at != '=') return fail(at, "'=' missing after " + std::string(name));
    at = skipSpace(at + 1);
    if (at == end_ || (*at != '"' && *at != '\''))
        return fail(at, "the value of " + std::string(name) + " is not quoted");
    const Byte quote = *at++;
    const Byte* close = at;
    while (close < end_ && *close != quote && *close != '?' && *close != '>') ++close;
    if (close == end_ || *close != quote)
        return fail(at, "the value of " + std::string(name) + " is not closed");
    value =
        std::string_view(reinterpret_cast<const char*>(at), static_cast<std::size_t>(close - at));
    valueStart = at;
    p_ = close + 1;
    return true;
}

// Misc* before the root (with at most one DOCTYPE) or after it; stops at the root's '<'.
bool MarkupScanner::scanOutsideRoot(bool afterRoot) {
    bool doctype = false;
    while (true) {
        p_ = skipSpace(p_);
        if (p_ == end_) return afterRoot ? true : fail(p_, "no root element");
        if (*p_ != '<') return fail(p_, "text outside the root element");
        if (startsWith(p_, "<?")) {
            if (!scanProcessingInstruction()) return false;
        } else if (startsWith(p_, "<!--")) {
            if (!scanComment()) return false;
        } else if (startsWith(p_, "<!DOCTYPE")) {
            if (afterRoot) return fail(p_, "DOCTYPE after the root element");
            if (doctype) return fail(p_, "second DOCTYPE");
            doctype = true;
            if (!scanDocumentType()) return false;
        } else if (startsWith(p_, "<![CDATA[")) {
            return fail(p_ + 9, "text outside the root element");
        } else if (startsWith(p_, "</")) {
            return fail(p_, "end tag outside the root element");
        } else if (startsWith(p_, "<!")) {
            return fail(p_, "'<!' that begins no comment, CDATA section or DOCTYPE");
        } else {
            if (afterRoot) return fail(p_ + 1, "more than one root element");
            return true;
        }
    }
}

// The DOCTYPE's grammar is judged whole by findDocumentTypeFault; here it is only crossed, by
// its quoted literals, comments and processing instructions, to the '>' that closes it.
bool MarkupScanner::scanDocumentType() {
    if (auto fault = findDocumentTypeFault(text_)) {
        fault_ = std::move(fault);
        return false;
    }
    const auto skipPast = [&](const Byte* from, std::string_view close) {
        const Byte* found = find(from, close);
        return found ? found + close.size() : end_;
    };
    const Byte* at = p_ + 9;
    bool inSubset = false;
    while (at < end_) {
        const Byte c = *at;
        if (c == '"' || c == '\'') {
            const void* close = std::memchr(at + 1, c, static_cast<std::size_t>(end_ - at - 1));
            at = close ? static_cast<const Byte*>(close) + 1 : end_;
        } else if (inSubset && startsWith(at, "<!--")) {
            at = skipPast(at + 4, "-->");
        } else if (inSubset && startsWith(at, "<?")) {
            at = skipPast(at + 2, "?>");
        } else if (c == '[' && !inSubset) {
            inSubset = true;
            ++at;
        } else if (c == ']' && inSubset) {
            inSubset = false;
            ++at;
        } else if (c == '>' && !inSubset) {
            p_ = at + 1;
            return true;
        } else {
            ++at;
        }
    }
    return fail(end_, "the DOCTYPE is not closed");
}

// The root element and everything in it, without recursion: p_ is at the root's '<'.
bool MarkupScanner::scanContent() {
    std::size_t depth = 0;
    bool empty = false;
    if (!scanStartTag(empty)) return false;
    if (empty) return true;
    ++depth;
    const Byte* run = p_;  // where the current run of character data began
    while (true) {
        const Byte* at = p_;
        while (end_ - at >= 4) {
            if (byteClasses[at[0]] & contentStop) break;
            if (byteClasses[at[1]] & contentStop) {
                at += 1;
                break;
            }
            if (byteClasses[at[2]] & contentStop) {
                at += 2;
                break;
            }
            if (byteClasses[at[3]] & contentStop) {
                at += 3;
                break;
            }
            at += 4;
        }
        while (at < end_ && !(byteClasses[*at] & contentStop)) ++at;
        p_ = at;
        if (at == end_) return fail(at, "the root element is not closed");
        if (*at == '>') {
            if (at - run >= 2 && at[-1] == ']' && at[-2] == ']')
                return fail(at - 2, "']]>' in character data");
            ++p_;
            continue;
        }
        if (*at == '&') {
            if (!scanReference()) return false;
            run = p_;
            continue;
        }
        // At '<': which markup follows is told by the byte after it.
        const Byte next = at + 1 < end_ ? at[1] : 0;
        if (next == '/') {
            if (!scanEndTag()) return false;
            if (--depth == 0) return true;
        } else if (next == '!') {
            if (startsWith(at, "<!--")) {
                if (!scanComment()) return false;
            } else if (startsWith(at, "<![CDATA[")) {
                if (!scanCdata()) return false;
            } else {
                return fail(at, "'<!' that begins no comment or CDATA section");
            }
        } else if (next == '?') {
            if (!scanProcessingInstruction()) return false;
        } else {
            if (!scanStartTag(empty)) return false;
            if (!empty) ++depth;
        }
        run = p_;
    }
}

// STag or EmptyElemTag at p_: '<' Name (S Attribute)* S? ('>' | '/>').
bool MarkupScanner::scanStartTag(bool& empty) {
    const Byte* at = p_ + 1;
    std::size_t length = xmlname::nameLength(at, end_);
    if (length == 0) return fail(at, "'<' that begins no tag, or a tag whose name is malformed");
    at += length;
    if (at < end_ && *at == '>') {  // most tags have no attribute
        empty = false;
        p_ = at + 1;
        return true;
    }
    attributes_.clear();
    manyAttributes_.clear();
    while (true) {
        const Byte* afterSpace = skipSpace(at);
        if (afterSpace == end_) return fail(afterSpace, "the tag is not closed");
        if (*afterSpace == '>') {
            empty = false;
            p_ = afterSpace + 1;
            return true;
        }
        if (*afterSpace == '/') {
            if (afterSpace + 1 == end_ || afterSpace[1] != '>')
                return fail(afterSpace, "'/' in a tag that is not followed by '>'");
            empty = true;
            p_ = afterSpace + 2;
            return true;
        }
        if (afterSpace == at)
            return fail(at, "a character that is neither a name character nor a space in a tag");
        at = afterSpace;
        // Attribute ::= Name Eq AttValue
        const Byte* nameAt = at;
        length = xmlname::nameLength(at, end_);
        if (length == 0) return fail(at, "malformed attribute name");
        const std::string_view name(reinterpret_cast<const char*>(nameAt), length);
        if (!noteAttribute(name, nameAt)) return false;
        at = skipSpace(at + length);
        if (at == end_ || *at != '=')
            return fail(at, "attribute " + shown(name) + " without '=' and a value");
        at = skipSpace(at + 1);
        if (at == end_ || (*at != '"' && *at != '\''))
            return fail(at, "the value of attribute " + shown(name) + " is not quoted");
        p_ = at;
        if (!scanAttributeValue()) return false;
        at = p_;
    }
}

bool MarkupScanner::noteAttribute(std::string_view name, const Byte* at) {
    bool repeated = false;
    if (attributes_.size() < fewAttributes) {
        for (const std::string_view seen : attributes_) repeated = repeated || seen == name;
        attributes_.push_back(name);
    } else {
        if (manyAttributes_.empty()) manyAttributes_.insert(attributes_.begin(), attributes_.end());
        repeated = !manyAttributes_.insert(name).second;
    }
    if (repeated) return fail(at, "attribute " + shown(name) + " given twice in one tag");
    return true;
}

// The quoted value at p_ (at its opening quote): no '<', and only references that resolve.
bool MarkupScanner::scanAttributeValue() {
    const Byte quote = *p_++;
    while (true) {
        const Byte* at = p_;
        while (at < end_ && !(byteClasses[*at] & valueStop)) ++at;
        p_ = at;
        if (at == end_) return fail(at, "an attribute value is not closed");
        if (*at == quote) {
            ++p_;
            return true;
        }
        if (*at == '<') return fail(at, "'<' in an attribute value (it is written &lt;)");
        if (*at == '&') {
            if (!scanReference()) return false;
        } else {
            ++p_;  // the other quote
        }
    }
}

// ETag ::= '</' Name S? '>'. The parser has matched the name to its start tag, checked here
// already, and found nothing but spaces between it and the '>'.
bool MarkupScanner::scanEndTag() {
    const void* close = std::memchr(p_ + 2, '>', static_cast<std::size_t>(end_ - p_ - 2));
    if (close == nullptr) return fail(p_, "malformed end tag");
    p_ = static_cast<const Byte*>(close) + 1;
    return true;
}

// A reference at p_ ('&'): one of the five predefined entities or a character reference to a
// character XML allows. Entities declared in a DOCTYPE count as undefined: none is ever
// expanded, so a document that uses one is refused rather than shown with a hole in it.
bool MarkupScanner::scanReference() {
    const Byte* amp = p_;
    const Byte* at = amp + 1;
    const auto quoted = [&](const Byte* to) {
        return shown(std::string_view(reinterpret_cast<const char*>(amp),
                                      static_cast<std::size_t>(to - amp)));
    };
    if (at < end_ && *at == '#') {
        ++at;
        const bool hex = at < end_ && *at == 'x';
        if (hex) ++at;
        const Byte* digits = at;
        std::uint32_t value = 0;
        for (int digit; at < end_ && (digit = digitValue(*at, hex)) >= 0; ++at)
            value =
                value > 0x10FFFF ? value : value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
        if (at == digits || at == end_ || *at != ';') {
            // Show the byte that broke it off too, when it is a visible one.
            const Byte stop = at < end_ ? *at : 0;
            const bool visible = stop > 0x20 && stop < 0x7F && stop != '<';
            return fail(amp, "malformed character reference " + quoted(at + (visible ? 1 : 0)));
        }
        p_ = at + 1;
        if (!utf8::isXmlChar(value))
            return fail(amp, "character reference " + quoted(p_) +
                                 " to a character that XML does not allow");
        return true;
    }
    const std::size_t length = xmlname::nameLength(at, end_);
    if (length == 0 || at + length == end_ || at[length] != ';')
        return fail(amp,
                    "'&' that begins no entity or character reference (a literal ampersand is "
                    "written &amp;)");
    const std::string_view name(reinterpret_cast<const char*>(at), length);
    p_ = at + length + 1;
    if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos")
        return true;
    return fail(amp, "reference to the entity " + quoted(p_) +
                         ", which is none of XML's five predefined ones (entities that a DTD "
                         "declares are not read)");
}

// Comment ::= '<!--' ((Char - '-') | ('-' (Char - '-')))* '-->'
bool MarkupScanner::scanComment() {
    const Byte* start = p_;
    const Byte* at = p_ + 4;
    while (true) {
        const void* dash = std::memchr(at, '-', static_cast<std::size_t>(end_ - at));
        if (dash == nullptr) return fail(start, "the comment is not closed");
        at = static_cast<const Byte*>(dash);
        if (at + 1 < end_ && at[1] == '-') {
            if (at + 2 < end_ && at[2] == '>') {
                p_ = at + 3;
                return true;
            }
            return fail(at, "'--' inside a comment");
        }
        ++at;
    }
}

// CDSect ::= '<![CDATA[' (Char* - (Char* ']]>' Char*)) ']]>'
bool MarkupScanner::scanCdata() {
    const Byte* close = find(p_ + 9, "]]>");
    if (close == nullptr) return fail(p_, "the CDATA section is not closed");
    p_ = close + 3;
    return true;
}

// PI ::= '<?' PITarget (S (Char* - (Char* '?>' Char*)))? '?>', the target not named xml.
bool MarkupScanner::scanProcessingInstruction() {
    const Byte* target = p_ + 2;
    const std::size_t length = xmlname::nameLength(target, end_);
    if (length == 0) return fail(target, "processing instruction without a target name");
    const std::string_view name(reinterpret_cast<const char*>(target), length);
    if (isXmlNamed(name))
        return fail(target, "processing instruction named " + std::string(name) +
                                " (only the XML declaration, at the very start, is)");
    const Byte* at = target + length;
    if (startsWith(at, "?>")) {
        p_ = at + 2;
        return true;
    }
    if (at == end_ || !(byteClasses[*at] & spaceByte))
        return fail(at, "the target of a processing instruction is not followed by a space");
    const Byte* close = find(at, "?>");
    if (close == nullptr) return fail(p_, "the processing instruction is not closed");
    p_ = close + 2;
    return true;
}

}  // namespace pelmatic
