#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace pelmatic::bench {

// The yardsticks: what pugixml costs on its own for the work the core does on top of it.

// Parses text with pugixml's default options into doc.
void pugiParse(pugi::xml_document& doc, std::string_view text);

// Reads every record's and every field's whole text (the children and grandchildren of the
// root), as the tree builder must. Returns the bytes read, so nothing is optimised away.
std::size_t pugiWalkTexts(const pugi::xml_document& doc);

// Compares every grandchild's name of the root with name; returns the text of the last match.
std::string pugiFindLast(const pugi::xml_document& doc, const char* name);

}  // namespace pelmatic::bench
