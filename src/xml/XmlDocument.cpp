#include "xml/XmlDocument.h"

#include "xml/WellFormednessCheck.h"

#include <pugixml.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>

namespace pelmatic {

namespace {

// Comments, CDATA sections and processing instructions are kept; a DOCTYPE is skipped unread
// and no entity beyond the five predefined ones is known, so nothing is ever expanded. The
// text is read as a fragment so that text outside the root survives to be refused below; the
// declaration and the DOCTYPE are kept as nodes only so that one out of place can be refused
// (the parser would otherwise drop either silently wherever it stood).
constexpr unsigned parseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                                  pugi::parse_wconv_attribute | pugi::parse_comments |
                                  pugi::parse_pi | pugi::parse_fragment | pugi::parse_doctype |
                                  pugi::parse_declaration;

// A pugi::xml_node is the pointer to its node and nothing else, as its place in the library's
// ABI fixes; the conversions by bit pattern are free, where the library's converting
// constructor and internal_object() are calls into it, two more on every step of a walk.
static_assert(sizeof(pugi::xml_node) == sizeof(pugi::xml_node_struct*) &&
              std::is_trivially_copyable_v<pugi::xml_node>);

pugi::xml_node wrap(pugi::xml_node_struct* node) { return std::bit_cast<pugi::xml_node>(node); }

pugi::xml_node_struct* unwrap(pugi::xml_node node) {
    return std::bit_cast<pugi::xml_node_struct*>(node);
}

bool isTextual(pugi::xml_node_type type) {
    return type == pugi::node_pcdata || type == pugi::node_cdata;
}

// Line and column (from 1) of a byte offset, for messages.
void locate(std::string_view text, std::size_t offset, XmlParseError& error) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    error.offset = offset;
    error.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t lineStart = before.rfind('\n');
    error.column = offset - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
}

}  // namespace

std::string_view XmlNode::NodeName() const {
    const pugi::xml_node node = wrap(node_);
    switch (node.type()) {
        case pugi::node_element:
        case pugi::node_pi:
        case pugi::node_declaration:
            return node.name();
        case pugi::node_pcdata:
            return "#text";
        case pugi::node_cdata:
            return "#cdata-section";
        case pugi::node_comment:
            return "#comment";
        case pugi::node_doctype:
            return "#document-type";
        case pugi::node_document:
            return "#document";
        default:
            return {};
    }
}

bool XmlNode::hasName(std::string_view name) const {
    // Elements, processing instructions and the declaration are named by their own name, and
    // never with an empty one; the other kinds have none and go by their fixed names. The
    // bytes are compared up to the name's terminator, which no name contains.
    const char* own = wrap(node_).name();
    if (*own == '\0') return NodeName() == name;
    for (const char c : name) {
        if (*own != c || c == '\0') return false;
        ++own;
    }
    return *own == '\0';
}

std::string XmlNode::Text() const {
    std::string text;
    appendText(text);
    return text;
}

void XmlNode::appendText(std::string& out) const {
    const pugi::xml_node node = wrap(node_);
    if (!node) return;
    if (node.type() != pugi::node_element && node.type() != pugi::node_document) {
        out += node.value();
        return;
    }
    // An iterative walk of the subtree in document order, so that any depth works.
    pugi::xml_node current = node.first_child();
    while (current) {
        if (isTextual(current.type())) out += current.value();
        if (current.type() == pugi::node_element && current.first_child()) {
            current = current.first_child();
            continue;
        }
        while (current && current != node && !current.next_sibling()) current = current.parent();
        if (!current || current == node) break;
        current = current.next_sibling();
    }
}

XmlNodeList XmlNode::childNodes() const { return XmlNodeList(node_); }

XmlNodeList::XmlNodeList(pugi::xml_node_struct* parent)
    : parent_(parent), cursor_(unwrap(wrap(parent).first_child())) {
    if (!cursor_) noteEnd(0);
}

void XmlNodeList::noteEnd(std::size_t length) const {
    length_ = length;
    counted_ = true;
}

std::size_t XmlNodeList::length() const {
    if (!counted_) {
        std::size_t count = cursorIndex_ + 1;
        for (pugi::xml_node after = wrap(cursor_).next_sibling(); after;
             after = after.next_sibling())
            ++count;
        noteEnd(count);
    }
    return length_;
}

XmlNode XmlNodeList::item(std::size_t index) const {
    if (counted_ && index >= length_) return XmlNode();
    // A walk in order asks for the child after the last one.
    if (index == cursorIndex_ + 1) {
        const pugi::xml_node next = wrap(cursor_).next_sibling();
        if (!next) {
            noteEnd(index);
            return XmlNode();
        }
        cursor_ = unwrap(next);
        cursorIndex_ = index;
        return XmlNode(cursor_);
    }
    // Otherwise walk from whichever is nearest: the remembered place, the first child or the
    // last (once the length is known).
    const pugi::xml_node parent = wrap(parent_);
    pugi::xml_node cursor = wrap(cursor_);
    if (index < cursorIndex_ && index < cursorIndex_ - index) {
        cursor = parent.first_child();
        cursorIndex_ = 0;
    } else if (counted_ && index > cursorIndex_ && length_ - 1 - index < index - cursorIndex_) {
        cursor = parent.last_child();
        cursorIndex_ = length_ - 1;
    }
    while (cursorIndex_ > index) {
        cursor = cursor.previous_sibling();
        --cursorIndex_;
    }
    while (cursorIndex_ < index) {
        const pugi::xml_node next = cursor.next_sibling();
        if (!next) {
            cursor_ = unwrap(cursor);
            noteEnd(cursorIndex_ + 1);
            return XmlNode();
        }
        cursor = next;
        ++cursorIndex_;
    }
    cursor_ = unwrap(cursor);
    return XmlNode(cursor_);
}

XmlDocument::XmlDocument() : doc_(std::make_unique<pugi::xml_document>()) {}
XmlDocument::~XmlDocument() = default;

void XmlDocument::swap(XmlDocument& other) noexcept {
    doc_.swap(other.doc_);
    std::swap(error_, other.error_);
}

void XmlDocument::fail(std::string_view text, std::size_t offset, std::string reason) {
    // Resetting an emptied document allocates nothing: its first page is part of it.
    doc_->reset();
    error_ = {};
    error_.kind = XmlParseError::Kind::NotWellFormed;
    error_.reason = std::move(reason);
    locate(text, offset, error_);
}

void XmlDocument::ranOutOfMemory() noexcept {
    // The reason fits a string's own small buffer, so telling it needs no memory either.
    error_.kind = XmlParseError::Kind::OutOfMemory;
    error_.reason = "out of memory";
    error_.line = error_.column = error_.offset = 0;
}

bool XmlDocument::loadXML(std::string_view xmlText) {
    // Whatever fails to allocate on the way (the parser's pages, a reason's text) leaves the
    // previous content in place: only a parsed document is ever swapped in.
    try {
        return load(xmlText);
    } catch (const std::bad_alloc&) {
        ranOutOfMemory();
        return false;
    }
}

bool XmlDocument::load(std::string_view xmlText) {
    error_ = {};
    // The parser would stop silently at a NUL byte and keep what came before as the document,
    // and takes any other byte as it comes; XML allows neither controls nor broken UTF-8.
    if (const auto fault = findForbiddenCharacter(xmlText)) {
        fail(xmlText, fault->offset, fault->reason);
        return false;
    }
    auto fresh = std::make_unique<pugi::xml_document>();
    const pugi::xml_parse_result result =
        fresh->load_buffer(xmlText.data(), xmlText.size(), parseOptions, pugi::encoding_utf8);
    // Out of memory is no fault of the text, and the previous content is still whole.
    if (result.status == pugi::status_out_of_memory) {
        ranOutOfMemory();
        return false;
    }
    if (!result) {
        // The grammar's own reason when it sees the fault first (the parser stops at many
        // faults with a vaguer one).
        const auto offset = static_cast<std::size_t>(result.offset);
        const auto fault = findMarkupFault(xmlText);
        if (fault && fault->offset <= offset)
            fail(xmlText, fault->offset, fault->reason);
        else
            fail(xmlText, offset, result.description());
        return false;
    }
    // The parser accepts a fragment; a document has exactly one root element and no text
    // outside it, its declaration comes first and its one DOCTYPE before the root.
    std::size_t roots = 0;
    std::size_t doctypes = 0;
    for (pugi::xml_node child = fresh->first_child(); child; child = child.next_sibling()) {
        const std::size_t at =
            static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, child.offset_debug()));
        if (child.type() == pugi::node_element && ++roots > 1) {
            fail(xmlText, at, "more than one root element");
            return false;
        }
        if (child.type() == pugi::node_declaration && child != fresh->first_child()) {
            fail(xmlText, at, "XML declaration after the start of the document");
            return false;
        }
        if (child.type() == pugi::node_doctype && (roots > 0 || ++doctypes > 1)) {
            fail(xmlText, at, roots > 0 ? "DOCTYPE after the root element" : "second DOCTYPE");
            return false;
        }
        if (isTextual(child.type())) {
            // Point at the text itself, not at the line break or spaces before it.
            const std::string_view value = child.value();
            const std::size_t lead = std::min(value.find_first_not_of(" \t\r\n"), value.size());
            fail(xmlText, at + lead, "text outside the root element");
            return false;
        }
    }
    if (roots == 0) {
        fail(xmlText, xmlText.size(), "no root element");
        return false;
    }
    // The parser is lenient: it keeps a reference it does not know as literal text, turns &#0;
    // into a NUL that cuts the value short, and lets through much that is not XML. The grammar
    // it skips is checked here.
    if (const auto fault = findMarkupFault(xmlText)) {
        fail(xmlText, fault->offset, fault->reason);
        return false;
    }
    // The previous content goes when fresh does, after the swap.
    doc_.swap(fresh);
    return true;
}

XmlNode XmlDocument::documentElement() const { return XmlNode(unwrap(doc_->document_element())); }

}  // namespace pelmatic
