/*
 * Does with plain pugixml the parsing, text reading and name search that serve as reference costs.
 * The walk and the search both visit the root's grandchildren and gather text through appendText.
 */
#include "PugiReference.h"

#include <cstring>
#include <stdexcept>

namespace pelmatic::bench {

namespace {

// The text and CDATA below node, concatenated in document order; iterative, like the core.
void appendText(pugi::xml_node node, std::string& out) {
    if (node.type() != pugi::node_element) {
        out += node.value();
        return;
    }
    // For <a>x<b>y</b>z</a> this yields "xyz": it descends first, then climbs until a sibling
    // exists. Testing for node before looking for siblings keeps the walk inside the subtree.
    pugi::xml_node current = node.first_child();
    while (current) {
        if (current.type() == pugi::node_pcdata || current.type() == pugi::node_cdata)
            out += current.value();
        if (current.first_child()) {
            current = current.first_child();
            continue;
        }
        while (current != node && !current.next_sibling()) current = current.parent();
        if (current == node) break;
        current = current.next_sibling();
    }
}

}  // namespace

void pugiParse(pugi::xml_document& doc, std::string_view text) {
    // load_buffer parses a private copy, so text need not outlive doc.
    if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8))
        throw std::runtime_error("pugixml did not parse the answer");
}

std::size_t pugiWalkTexts(const pugi::xml_document& doc) {
    std::size_t bytes = 0;
    std::string text;
    for (const pugi::xml_node record : doc.document_element().children()) {
        // Clearing keeps the capacity for reuse. Field text counts twice: <r><a><b>xy</b></a></r>
        // gives 4.
        text.clear();
        appendText(record, text);
        bytes += text.size();
        for (const pugi::xml_node field : record.children()) {
            text.clear();
            appendText(field, text);
            bytes += text.size();
        }
    }
    return bytes;
}

std::string pugiFindLast(const pugi::xml_document& doc, const char* name) {
    pugi::xml_node match;
    for (const pugi::xml_node record : doc.document_element().children())
        for (const pugi::xml_node field : record.children())
            if (std::strcmp(field.name(), name) == 0) match = field;
    // Stays empty both when nothing matched and when the match holds no text.
    std::string text;
    if (match) appendText(match, text);
    return text;
}

}  // namespace pelmatic::bench
