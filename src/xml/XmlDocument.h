#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pelmatic {

class XmlNodeList;
struct XmlStore;

// One node of a parsed document: an element, a text node, a CDATA section, a comment or a
// processing instruction. A light handle; it stays valid while its document keeps its content.
class XmlNode {
  public:
    XmlNode() = default;

    bool isNull() const { return store_ == nullptr; }
    explicit operator bool() const { return store_ != nullptr; }

    // The element's tag as written; "#text", "#cdata-section", "#comment"; or a processing
    // instruction's target.
    std::string_view NodeName() const;
    // Whether NodeName() equals name.
    bool hasName(std::string_view name) const;
    // Of an element: the text and CDATA of all its descendants, concatenated in document order
    // (comments and processing instructions left out). Of any other node: its own value.
    std::string Text() const;
    // Appends Text() to out, so that a caller can reuse one buffer.
    void appendText(std::string& out) const;
    // Text() as a view: into the document when it is the node's own value or the value of its
    // one text or CDATA node (a field of an answer, nearly always), else of scratch, into which
    // it is built. Valid while the document keeps its content and scratch is left alone.
    std::string_view textView(std::string& scratch) const;
    // The length of Text(), without building it.
    std::size_t textLength() const;

    XmlNodeList childNodes() const;

  private:
    friend class XmlDocument;
    friend class XmlNodeList;
    XmlNode(const XmlStore* store, std::uint32_t index) : store_(store), index_(index) {}
    const XmlStore* store_ = nullptr;
    std::uint32_t index_ = 0;
};

// The children of a node in document order, indexed from 0. item() remembers where it last
// was, so walking the list in order costs O(1) a step (a step back starts again from the first
// child); the length is counted on first asking, so a walk that runs until item() returns a
// null node never counts at all.
class XmlNodeList {
  public:
    std::size_t length() const;
    // The child at index (0-based), or a null node when index >= length().
    XmlNode item(std::size_t index) const;

  private:
    friend class XmlNode;
    XmlNodeList(const XmlStore* store, std::uint32_t parent);
    void noteEnd(std::size_t length) const;
    std::uint32_t firstChild() const { return parent_ + 1; }

    const XmlStore* store_ = nullptr;
    std::uint32_t parent_ = 0;
    std::uint32_t parentEnd_ = 0;       // the children lie between the parent and this index
    mutable std::uint32_t cursor_ = 0;  // the child at cursorIndex_, when there is one
    mutable std::size_t cursorIndex_ = 0;
    mutable std::size_t length_ = 0;
    mutable bool counted_ = false;
};

// Why the last load failed, for the message to the user. Line and column count from 1; both
// are 0 when memory ran out, which says nothing of the text.
struct XmlParseError {
    enum class Kind { None, NotWellFormed, OutOfMemory };
    Kind kind = Kind::None;
    std::string reason;
    std::size_t line = 0;
    std::size_t column = 0;
    std::size_t offset = 0;
};

// An XML document parsed from text. Only well-formed XML 1.0 loads, as libxml2 judges it: valid
// UTF-8 with no character XML forbids, one root element, no text outside it, and no reference
// but the five predefined entities and character references to allowed characters. A DTD is
// checked, never used: nothing is fetched and no entity is expanded. A document that refers to
// any other entity, declared or not, general or parameter, is refused at that reference, before
// anything is expanded, so a hostile answer can neither reach a file nor blow up in time or
// memory, nor show a value with a hole where the entity stood.
// Whitespace-only text between elements is dropped; comments, CDATA sections and processing
// instructions are kept as nodes.
//
// A load is all or nothing: the text is parsed into a fresh document that replaces the content
// only once it has parsed. When memory runs out the previous content stays as it was.
class XmlDocument {
  public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Loading is always synchronous here; the setter exists because callers set it.
    void setAsync(bool) {}

    // Parses xmlText (UTF-8) and replaces the content. When the text is not well-formed the
    // document has no root element afterwards; when memory ran out it keeps its previous
    // content. lastError() says which and why. Returns whether it parsed. A text of 4 GiB or
    // more is refused as memory running out: a document holds offsets of 32 bits.
    bool loadXML(std::string_view xmlText);

    // Exchanges the contents and last errors of two documents; never fails.
    void swap(XmlDocument& other) noexcept;

    // The root element, or a null node when there is none.
    XmlNode documentElement() const;
    bool hasRoot() const { return !documentElement().isNull(); }

    // The reason of the last failed load; empty reason after a successful one.
    const XmlParseError& lastError() const { return error_; }

    // The most memory the last load held at once: the parser's own allocations and the nodes
    // and text it built, whether it parsed or not.
    std::size_t lastLoadPeakBytes() const { return lastLoadPeak_; }

  private:
    void ranOutOfMemory() noexcept;

    std::unique_ptr<XmlStore> store_;  // null or empty: no root element
    XmlParseError error_;
    std::size_t lastLoadPeak_ = 0;
};

}  // namespace pelmatic
