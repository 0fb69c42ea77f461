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

}  // namespace pelmatic::cli
