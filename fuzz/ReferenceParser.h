#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xml/XmlDocument.h"

// The readings loadXML is held to: expat, the other conformant parser, judges what is XML
// apart from libxml2, so that the two cannot share a mistake of reading; pugixml, the document
// library, reads the same nodes out of what both take.
namespace pelmatic::fuzz {

// One node of a root element's subtree in document order, as every side can tell it: an
// element or a processing instruction by its name, "#comment", or text and CDATA by value.
// Text that is only whitespace is left out, as the document drops it between elements.
struct ReadNode {
    std::size_t depth;
    std::string name;
    std::string value;
    bool operator==(const ReadNode&) const = default;
};

struct ReferenceReading {
    bool wellFormed = false;
    // The document declares or refers to an entity other than the five predefined ones:
    // expat expands what loadXML refuses, so a refusal is not compared.
    bool usesEntity = false;
    // expat refused a token after characters beyond ASCII: it reads names by the tables of
    // XML's fourth edition, which leave out much that the fifth allows, so its refusal is not
    // compared either.
    bool mayBeFifthEditionName = false;
    std::vector<ReadNode> nodes;  // of the root's subtree, when well-formed
};

// How expat reads text as UTF-8 (a declared encoding is ignored, as the text was decoded
// before), loading nothing external.
ReferenceReading readWithExpat(std::string_view text);

// pugixml's reading of text, which it takes by its own lenient rules.
std::vector<ReadNode> readWithPugixml(std::string_view text);

// The same reading of a loaded document; allText gets every text and CDATA node's value, in
// order, whitespace-only ones too.
std::vector<ReadNode> readLoaded(const XmlDocument& document, std::string& allText);

// Stops the run when loadXML and expat disagree on whether text is XML or, when both take
// it, when loadXML, expat and pugixml do not read the same names and text.
void compareWithReference(std::string_view text, const XmlDocument& document);

}  // namespace pelmatic::fuzz
