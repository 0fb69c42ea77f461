#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xml/XmlDocument.h"

// libxml2 as the judge of what is XML, to hold loadXML to: a parser written apart from ours,
// so that the two cannot share a mistake of reading.
namespace pelmatic::fuzz {

// One node of a root element's subtree in document order, as both sides can tell it: an
// element or a processing instruction by its name, "#comment", or text and CDATA by value.
// Text that is only whitespace is left out, as the DOM drops it between elements.
struct ReadNode {
    std::size_t depth;
    std::string name;
    std::string value;
    bool operator==(const ReadNode&) const = default;
};

struct ReferenceReading {
    bool wellFormed = false;
    // The document refers to an entity other than the five predefined ones: loadXML refuses
    // what libxml2 would expand or skip, so the two are not compared.
    bool usesEntity = false;
    std::vector<ReadNode> nodes;  // of the root's subtree, when well-formed
};

// How libxml2 reads text as UTF-8 (a declared encoding is ignored, as the text was decoded
// before), loading nothing external and expanding no entity.
ReferenceReading readWithLibxml2(std::string_view text);

// The same reading of a loaded document; allText gets every text and CDATA node's value, in
// order, whitespace-only ones too.
std::vector<ReadNode> readLoaded(const XmlDocument& document, std::string& allText);

// Stops the run when loadXML and libxml2 disagree on whether text is XML or, when both take
// it, on the names and text of its nodes.
void compareWithReference(std::string_view text, const XmlDocument& document);

}  // namespace pelmatic::fuzz
