/*
 * Answers questions about a parsed document from one flat array of nodes in document order. A
 * node's `end` is the index just past its subtree, so its first child, if any, stands at its own
 * index plus one and its next sibling at `end`. Node handles and child lists are only a store
 * pointer with indexes into that array. Loading has parseXml fill a fresh store, then swaps it in,
 * so handles taken before a successful load must be fetched again.
 */
#include "xml/XmlDocument.h"

#include <new>
#include <utility>

#include "xml/XmlParser.h"
#include "xml/XmlStore.h"

namespace pelmatic {

namespace {

bool isTextual(std::uint32_t kind) { return kind == StoredNode::Text || kind == StoredNode::Cdata; }

}  // namespace

std::string_view XmlNode::NodeName() const {
    if (!store_) return {};
    const StoredNode& node = store_->nodes[index_];
    switch (node.kind) {
        case StoredNode::Element:
        case StoredNode::Instruction:
            return store_->nameOf(node);
        case StoredNode::Text:
            return "#text";
        case StoredNode::Cdata:
            return "#cdata-section";
        case StoredNode::Comment:
            return "#comment";
        default:
            return {};
    }
}

// A null node matches nothing, not even an empty name, which its empty NodeName() would otherwise
// equal.
bool XmlNode::hasName(std::string_view name) const { return store_ && NodeName() == name; }

std::string XmlNode::Text() const {
    std::string text;
    appendText(text);
    return text;
}

void XmlNode::appendText(std::string& out) const {
    if (!store_) return;
    const StoredNode& node = store_->nodes[index_];
    // A comment or instruction asked directly gives its value here, while the loop below skips it
    // inside an element.
    if (node.kind != StoredNode::Element) {
        out += store_->valueOf(node);
        return;
    }
    // The subtree is the run of nodes up to its end, in document order: no walk up or down.
    for (std::uint32_t i = index_ + 1; i < node.end; ++i) {
        const StoredNode& inner = store_->nodes[i];
        if (isTextual(inner.kind)) out += store_->valueOf(inner);
    }
}

std::string_view XmlNode::textView(std::string& scratch) const {
    if (!store_) return {};
    const StoredNode& node = store_->nodes[index_];
    if (node.kind != StoredNode::Element) return store_->valueOf(node);
    if (node.end == index_ + 1) return {};
    const StoredNode& only = store_->nodes[index_ + 1];
    // An element at 4 with end 6 holds just node 5, so a textual node 5 can be viewed in place.
    // More nodes, or a lone comment, go through scratch.
    if (node.end == index_ + 2 && isTextual(only.kind)) return store_->valueOf(only);
    scratch.clear();
    appendText(scratch);
    return scratch;
}

std::size_t XmlNode::textLength() const {
    if (!store_) return 0;
    const StoredNode& node = store_->nodes[index_];
    if (node.kind != StoredNode::Element) return node.length;
    std::size_t length = 0;
    // Must count the same nodes that appendText() appends, or the two disagree.
    for (std::uint32_t i = index_ + 1; i < node.end; ++i) {
        const StoredNode& inner = store_->nodes[i];
        if (isTextual(inner.kind)) length += inner.length;
    }
    return length;
}

XmlNodeList XmlNode::childNodes() const {
    if (!store_) return XmlNodeList(nullptr, 0);
    return XmlNodeList(store_, index_);
}

XmlNodeList::XmlNodeList(const XmlStore* store, std::uint32_t parent)
    : store_(store),
      parent_(parent),
      parentEnd_(store ? store->nodes[parent].end : 0),
      cursor_(parent + 1) {
    // An empty list is marked as counted at once, so length() and item() never read through a null
    // store or a cursor that is no child.
    if (firstChild() >= parentEnd_) noteEnd(0);
}

// Const, yet it writes the mutable cache, as item() does: threads sharing one list need a lock.
void XmlNodeList::noteEnd(std::size_t length) const {
    length_ = length;
    counted_ = true;
}

std::size_t XmlNodeList::length() const {
    if (!counted_) {
        // Counting goes on from the cursor: at index 2 with two siblings after it, 3 + 2 gives 5.
        std::size_t count = cursorIndex_ + 1;
        for (std::uint32_t at = store_->nodes[cursor_].end; at < parentEnd_;
             at = store_->nodes[at].end)
            ++count;
        noteEnd(count);
    }
    return length_;
}

XmlNode XmlNodeList::item(std::size_t index) const {
    if (counted_ && index >= length_) return XmlNode();
    // Going back starts again from the first child; a walk in order only ever steps on.
    if (index < cursorIndex_) {
        cursor_ = firstChild();
        cursorIndex_ = 0;
    }
    while (cursorIndex_ < index) {
        const std::uint32_t next = store_->nodes[cursor_].end;
        if (next >= parentEnd_) {
            // Running off the end reveals the length: item(5) on three children leaves the cursor
            // at index 2 and records 3.
            noteEnd(cursorIndex_ + 1);
            return XmlNode();
        }
        cursor_ = next;
        ++cursorIndex_;
    }
    return XmlNode(store_, cursor_);
}

// Defaulted here because destroying the unique_ptr needs the complete XmlStore, which the header
// only declares.
XmlDocument::XmlDocument() = default;
XmlDocument::~XmlDocument() = default;

// The stores themselves stay put, so existing handles stay valid and now belong to the other
// document.
void XmlDocument::swap(XmlDocument& other) noexcept {
    store_.swap(other.store_);
    std::swap(error_, other.error_);
    std::swap(lastLoadPeak_, other.lastLoadPeak_);
}

void XmlDocument::ranOutOfMemory() noexcept {
    // The reason fits a string's own small buffer, so telling it needs no memory either.
    error_.kind = XmlParseError::Kind::OutOfMemory;
    error_.reason = "out of memory";
    error_.line = error_.column = error_.offset = 0;
}

bool XmlDocument::loadXML(std::string_view xmlText) {
    // Whatever fails to allocate on the way (the parser's buffers, the nodes, a reason's text)
    // leaves the previous content in place: only a parsed document is ever swapped in.
    try {
        error_ = {};
        auto fresh = std::make_unique<XmlStore>();
        const ParseOutcome outcome = parseXml(xmlText, *fresh, error_, lastLoadPeak_);
        if (outcome == ParseOutcome::OutOfMemory) {
            ranOutOfMemory();
            return false;
        }
        // parseXml has already filled error_; the partly built nodes go with fresh.
        if (outcome == ParseOutcome::NotWellFormed) {
            store_.reset();
            return false;
        }
        // The previous content goes when fresh does, after the swap.
        store_.swap(fresh);
        return true;
    } catch (const std::bad_alloc&) {
        ranOutOfMemory();
        return false;
    }
}

XmlNode XmlDocument::documentElement() const {
    if (!store_ || store_->nodes.empty()) return XmlNode();
    // The root is node 0 because the parser stores nothing that stands before it.
    return XmlNode(store_.get(), 0);
}

}  // namespace pelmatic
