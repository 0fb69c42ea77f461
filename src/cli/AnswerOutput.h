#pragma once

#include <string>
#include <vector>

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

// The text of the last element grandchild of the root bearing each of names (the field
// lookup's answer for every name), found in one walk of the document.
std::vector<std::string> recordFields(const XmlDocument& answer,
                                      const std::vector<std::string>& names);

}  // namespace pelmatic::cli
