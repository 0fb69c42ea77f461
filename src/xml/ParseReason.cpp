/*
 * Turns a libxml2 error code, with the document text and the offset of the fault, into one short
 * reason a reader can act on. A code goes through three stages: the offset is first moved back to
 * the start of a reference or instruction where needed, then a few codes get a reason from the
 * bytes found there, and the others are looked up in a fixed table. The offset is shared with the
 * caller by reference, so the text and the position reported belong together. References to
 * entities take a separate path, which builds its reason from the name alone.
 */
#include "xml/ParseReason.h"

#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstdio>

#include "text/Utf8.h"

namespace pelmatic {

namespace {

// The most bytes of an entity name a message shows, counted without the marker before it and the
// ';' or dots after it.
constexpr std::size_t shownNameBytes = 39;

// One row of the table below. The lookup is linear and takes the first row with the code, so a
// second row for the same code would have no effect.
struct Words {
    int code;
    const char* words;
};

// The parser's codes, grouped under what a reader of the message needs to know.
constexpr Words reasons[] = {
    {XML_ERR_DOCUMENT_EMPTY, "no root element"},
    {XML_ERR_DOCUMENT_START, "no root element"},
    {XML_ERR_INVALID_HEX_CHARREF, "malformed character reference"},
    {XML_ERR_INVALID_DEC_CHARREF, "malformed character reference"},
    {XML_ERR_INVALID_CHARREF, "a character reference to a character XML does not allow"},
    {XML_ERR_CHARREF_AT_EOF, "malformed character reference"},
    {XML_ERR_CHARREF_IN_PROLOG, "text outside the root element"},
    {XML_ERR_CHARREF_IN_EPILOG, "text outside the root element"},
    {XML_ERR_ENTITYREF_IN_PROLOG, "text outside the root element"},
    {XML_ERR_ENTITYREF_IN_EPILOG, "text outside the root element"},
    {XML_ERR_ENTITYREF_NO_NAME, "an '&' that begins no reference"},
    {XML_ERR_ENTITYREF_SEMICOL_MISSING, "an '&' that begins no reference"},
    {XML_ERR_ENTITYREF_AT_EOF, "an '&' that begins no reference"},
    {XML_ERR_PEREF_NO_NAME, "a '%' that begins no reference"},
    {XML_ERR_PEREF_SEMICOL_MISSING, "a '%' that begins no reference"},
    {XML_ERR_UNDECLARED_ENTITY, "a reference to an entity that is not declared"},
    {XML_ERR_STRING_NOT_STARTED, "a value without quotes"},
    {XML_ERR_STRING_NOT_CLOSED, "a value whose quotes are not closed"},
    {XML_ERR_LT_IN_ATTRIBUTE, "a '<' in an attribute value"},
    {XML_ERR_ATTRIBUTE_NOT_STARTED, "a malformed attribute"},
    {XML_ERR_ATTRIBUTE_NOT_FINISHED, "a malformed attribute"},
    {XML_ERR_ATTRIBUTE_WITHOUT_VALUE, "an attribute without a value"},
    {XML_ERR_ATTRIBUTE_REDEFINED, "an attribute given twice in one tag"},
    {XML_ERR_LITERAL_NOT_STARTED, "a value without quotes"},
    {XML_ERR_LITERAL_NOT_FINISHED, "a value whose quotes are not closed"},
    {XML_ERR_COMMENT_NOT_FINISHED, "a comment that is not closed"},
    {XML_ERR_HYPHEN_IN_COMMENT, "'--' inside a comment"},
    {XML_ERR_PI_NOT_STARTED, "a malformed processing instruction"},
    {XML_ERR_PI_NOT_FINISHED, "a processing instruction that is not closed"},
    {XML_ERR_RESERVED_XML_NAME,
     "an instruction named xml: only the XML declaration, at the very start, may be"},
    {XML_ERR_XMLDECL_NOT_STARTED, "a malformed XML declaration"},
    {XML_ERR_XMLDECL_NOT_FINISHED, "a malformed XML declaration"},
    {XML_ERR_VERSION_MISSING, "a malformed XML declaration: no version 1.x"},
    {XML_ERR_UNKNOWN_VERSION, "a malformed XML declaration: no version 1.x"},
    {XML_ERR_STANDALONE_VALUE, "a malformed XML declaration: standalone is neither yes nor no"},
    {XML_ERR_ENCODING_NAME, "a malformed XML declaration: a malformed encoding name"},
    {XML_ERR_MISSING_ENCODING, "a malformed XML declaration: a malformed encoding name"},
    {XML_ERR_MISPLACED_CDATA_END, "']]>' in text"},
    {XML_ERR_CDATA_NOT_FINISHED, "a CDATA section that is not closed"},
    {XML_ERR_NAME_REQUIRED, "a name is missing or malformed"},
    {XML_ERR_NAME_TOO_LONG, "a name is missing or malformed"},
    {XML_ERR_SPACE_REQUIRED, "a space is missing"},
    {XML_ERR_EQUAL_REQUIRED, "an attribute without '='"},
    {XML_ERR_LT_REQUIRED, "a malformed tag"},
    {XML_ERR_GT_REQUIRED, "a tag that is not closed by '>'"},
    {XML_ERR_LTSLASH_REQUIRED, "an element that is not closed"},
    {XML_ERR_TAG_NAME_MISMATCH, "an end tag that does not match its start tag"},
    {XML_ERR_TAG_NOT_FINISHED, "an element that is not closed"},
    {XML_ERR_NOT_WELL_BALANCED, "an element that is not closed"},
    {XML_ERR_EXTRA_CONTENT, "content after the root element"},
    {XML_ERR_DOCTYPE_NOT_FINISHED, "the DOCTYPE is not closed"},
    {XML_ERR_URI_REQUIRED, "a system identifier is missing"},
    {XML_ERR_PUBID_REQUIRED, "a public identifier is missing or malformed"},
};

// The four characters XML counts as white space; others, such as a no-break space, count as text
// here.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the character at offset is one XML does not allow, or no UTF-8 at all.
bool isForbiddenAt(std::string_view text, std::size_t offset) {
    // Nothing stands at the end of the text, so nothing is forbidden there; this also keeps the
    // reads below within bounds.
    if (offset >= text.size()) return false;
    const auto* at = reinterpret_cast<const unsigned char*>(text.data() + offset);
    const auto* end = reinterpret_cast<const unsigned char*>(text.data() + text.size());
    if (*at < 0x80) return !utf8::isXmlChar(*at);
    const int length = utf8::sequenceLength(at, end);
    return length < 0 || !utf8::isXmlChar(utf8::codePoint(at, length));
}

// Declared ahead because describeDocumentEnd, which comes first, calls it.
std::string describeCharacter(std::string_view text, std::size_t offset);

std::string describeDocumentEnd(std::string_view text, std::size_t offset) {
    // The parser read the root element whole and found more: another element, or text.
    if (isForbiddenAt(text, offset)) return describeCharacter(text, offset);
    // With "<a/><b/>" the offset is at the second '<' and a 'b' follows, so this is a second root.
    // "<!" and "<?" begin other markup and go on to the next test.
    if (offset + 1 < text.size() && text[offset] == '<' && text[offset + 1] != '!' &&
        text[offset + 1] != '?')
        return "more than one root element";
    if (offset < text.size() && text[offset] == '<') return "markup after the root element";
    // Also the answer when the offset is at or past the end of the text.
    return "text outside the root element";
}

std::string describeCharacter(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return "a character XML does not allow";
    const auto* at = reinterpret_cast<const unsigned char*>(text.data() + offset);
    const auto* end = reinterpret_cast<const unsigned char*>(text.data() + text.size());
    char words[96];
    if (*at >= 0x80) {
        const int length = utf8::sequenceLength(at, end);
        // A negative length means malformed UTF-8, which has no code point to name, so the lead
        // byte is shown instead. This must come before codePoint, which needs a valid length.
        if (length < 0) {
            std::snprintf(words, sizeof words, "a byte 0x%02X that is not UTF-8", *at);
            return words;
        }
        // Well-formed UTF-8 can still encode a character XML excludes: the bytes EF BF BE give
        // U+FFFE.
        std::snprintf(words, sizeof words, "the character U+%04X, which XML does not allow",
                      utf8::codePoint(at, length));
        return words;
    }
    // An ASCII byte is its own code point, so byte 0x01 is shown as U+0001.
    std::snprintf(words, sizeof words, "the control character U+%04X, which XML does not allow",
                  *at);
    return words;
}

// The parser stands just after a character reference it refused: point at the reference.
std::string describeCharacterReference(std::string_view text, std::size_t& offset) {
    // The search runs backwards from the offset and finds the nearest "&#" that begins at or
    // before it. When there is none, the offset stays as it was and the reason quotes nothing.
    const std::size_t start = text.rfind("&#", offset);
    if (start == std::string_view::npos)
        return "a character reference to a character XML does not allow";
    offset = start;
    const std::size_t semicolon = text.find(';', start);
    // The quoted part runs through the semicolon: in "&#x1;" it is 4 bytes after the start, so 5
    // bytes are shown. If it is missing or more than 16 bytes away, at most 16 bytes are quoted,
    // which keeps the message short.
    const std::size_t length = semicolon == std::string_view::npos || semicolon - start > 16
                                   ? std::min<std::size_t>(16, text.size() - start)
                                   : semicolon - start + 1;
    return "the character reference " + std::string(text.substr(start, length)) +
           " to a character XML does not allow";
}

}  // namespace

// Moves offset back to where the construct the parser had read into begins.
void pointAtStart(std::string_view text, std::size_t& offset, std::string_view start) {
    // In "<a>x & y</a>" an offset of 6 moves back to the '&' at 5. Without a match the offset is
    // left alone.
    const std::size_t at = text.rfind(start, offset);
    if (at != std::string_view::npos) offset = at;
}

std::string describeParseError(int code, std::string_view text, std::size_t& offset,
                               bool inDoctype) {
    // These codes take their words from the table, so moving the offset changes only the position
    // reported.
    switch (code) {
        case XML_ERR_ENTITYREF_NO_NAME:
        case XML_ERR_ENTITYREF_SEMICOL_MISSING:
            pointAtStart(text, offset, "&");
            break;
        case XML_ERR_PEREF_NO_NAME:
        case XML_ERR_PEREF_SEMICOL_MISSING:
            pointAtStart(text, offset, "%");
            break;
        case XML_ERR_INVALID_HEX_CHARREF:
        case XML_ERR_INVALID_DEC_CHARREF:
            pointAtStart(text, offset, "&#");
            break;
        case XML_ERR_RESERVED_XML_NAME:
            pointAtStart(text, offset, "<?");
            break;
        default:
            break;
    }
    // An empty reason means that none has been found yet; the table and the fallback below fill it
    // only in that case.
    std::string reason;
    if (code == XML_ERR_DOCUMENT_END)
        reason = describeDocumentEnd(text, offset);
    else if (code == XML_ERR_DOCUMENT_EMPTY && offset < text.size() && !isSpace(text[offset]))
        reason = "text outside the root element";
    else if (code == XML_ERR_INVALID_CHAR || code == XML_ERR_INVALID_ENCODING)
        reason = isForbiddenAt(text, offset) ? describeCharacter(text, offset)
                                             : describeCharacterReference(text, offset);
    // A reason read from the text wins over the table: XML_ERR_DOCUMENT_EMPTY has a row, used only
    // when the offset is at white space or the end.
    for (const Words& words : reasons) {
        if (!reason.empty()) break;
        if (words.code == code) reason = words.words;
    }
    // Codes without a row end here, so the result is never empty.
    if (reason.empty()) reason = inDoctype ? "a malformed declaration" : "not well-formed XML";
    return inDoctype ? "malformed DOCTYPE: " + reason : reason;
}

std::string describeEntityReference(char marker, std::string_view name, bool declared) {
    // A long name is shown by its start, cut where a character ends.
    std::size_t kept = 0;
    // Only whole characters are kept: of a name in two-byte characters, 19 fit in 38 bytes and the
    // next would reach 40, over the limit. Malformed UTF-8 ends the loop too, as it gives no
    // length to advance by.
    while (kept < name.size()) {
        const auto* at = reinterpret_cast<const unsigned char*>(name.data() + kept);
        const auto* end = reinterpret_cast<const unsigned char*>(name.data() + name.size());
        const int length = *at < 0x80 ? 1 : utf8::sequenceLength(at, end);
        if (length <= 0 || kept + static_cast<std::size_t>(length) > shownNameBytes) break;
        kept += static_cast<std::size_t>(length);
    }
    std::string shown = marker + std::string(name.substr(0, kept));
    // Dots stand in for the ';' when the name was cut, so a 39-byte ASCII name is shown whole and
    // a 40-byte one loses its last byte.
    shown += kept < name.size() ? "..." : ";";
    if (declared)
        return "the entity " + shown +
               " is declared in the document's DTD, and declared entities are not read";
    return "the entity " + shown + " is not declared (only &amp; &lt; &gt; &quot; &apos; are)";
}

}  // namespace pelmatic
