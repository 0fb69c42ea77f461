#pragma once

#include "xml/WellFormednessCheck.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace pelmatic {

// Reads a document by the grammar of XML 1.0 (fifth edition) and finds its first fault: the XML
// declaration, names, tags and attributes (each given once, no '<' in a value), references,
// character data (no "]]>"), comments (no "--"), CDATA sections, processing instructions
// (no target named xml but the declaration), and what may stand outside the root element. A
// DOCTYPE goes to findDocumentTypeFault. It expects text in which the parser has matched
// every end tag to its start tag and that holds only characters XML allows; one pass, linear
// in the length of the text and in the attributes of each tag.
class MarkupScanner {
  public:
    explicit MarkupScanner(std::string_view text);
    std::optional<WellFormednessFault> run();

  private:
    using Byte = unsigned char;

    bool fail(const Byte* at, std::string reason);
    std::size_t offsetOf(const Byte* at) const { return static_cast<std::size_t>(at - begin_); }
    bool startsWith(const Byte* at, std::string_view prefix) const;
    const Byte* find(const Byte* from, std::string_view needle) const;
    const Byte* skipSpace(const Byte* at) const;

    bool scanXmlDeclaration();
    bool scanPseudoAttribute(std::string_view name, std::string_view& value,
                             const Byte*& valueStart);
    bool scanOutsideRoot(bool afterRoot);
    bool scanDocumentType();
    bool scanContent();
    bool scanStartTag(bool& empty);
    bool scanEndTag();
    bool scanAttributeValue();
    bool noteAttribute(std::string_view name, const Byte* at);
    bool scanReference();
    bool scanComment();
    bool scanCdata();
    bool scanProcessingInstruction();

    std::string_view text_;
    const Byte* begin_;
    const Byte* end_;
    const Byte* p_;
    std::optional<WellFormednessFault> fault_;
    std::vector<std::string_view> attributes_;             // of the tag being read
    std::unordered_set<std::string_view> manyAttributes_;  // once a tag has many
};

}  // namespace pelmatic
