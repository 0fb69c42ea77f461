#pragma once

#include "tree/TreeView.h"
#include "xml/XmlDocument.h"

namespace pelmatic {

// Rebuilds the tree from the answer: the root element as the one top-level node, its children
// at level one, their children at level two and the text of those at level three. Returns
// false and leaves the tree untouched when the document has no root element.
bool CreateNodes(const XmlDocument& document, TreeView& tree);

}  // namespace pelmatic
