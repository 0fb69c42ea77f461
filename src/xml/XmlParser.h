#pragma once

#include <cstddef>
#include <string_view>

#include "xml/XmlDocument.h"
#include "xml/XmlStore.h"

namespace pelmatic {

enum class ParseOutcome { Parsed, NotWellFormed, OutOfMemory };

// Parses text (UTF-8, whatever its declaration says) with libxml2 and builds the root element's
// nodes into store. NotWellFormed fills error with the reason in this program's words and the
// place of the fault. peakBytes gets the most memory the parse held (the parser's and the
// store's). Nothing is fetched, no DTD is loaded, and the parse stops at the first reference
// to an entity but the predefined ones, before the parser could expand it.
ParseOutcome parseXml(std::string_view text, XmlStore& store, XmlParseError& error,
                      std::size_t& peakBytes);

}  // namespace pelmatic
