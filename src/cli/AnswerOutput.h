#pragma once

#include <string>

#include "tree/TreeView.h"
#include "xml/XmlDocument.h"

namespace pelmatic::cli {

// The tree as the window shows it once every level is opened: one label a line, two spaces of
// indent a level. A label's further lines keep the indent of its first.
std::string treeText(const TreeView& tree);

// The record's level-two names and values as one JSON object: every element that is a
// grandchild of the root, in the order the names first occur; a name that occurs twice keeps
// its last value, as the field lookup does.
std::string recordJson(const XmlDocument& answer);

// The answer's text (decoded, so UTF-8) with its XML declaration saying so: an encoding the
// declaration names is replaced by UTF-8, so that an XML reader of the output reads it right.
std::string declaredAsUtf8(std::string text);

}  // namespace pelmatic::cli
