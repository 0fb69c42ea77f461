#pragma once

#include "tree/TreeView.h"
#include "xml/XmlDocument.h"

namespace pelmatic {

// Rebuilds the tree from the answer: the root element as the one top-level node, its children
// at level one, their children at level two and the text of those at level three. Returns
// false and leaves the tree untouched when the document has no root element. The new tree is
// built aside and replaces the old one whole: when memory runs out (std::bad_alloc) or the
// tree would outgrow what a tree can hold (TreeViewError), the old tree is kept as it was.
bool CreateNodes(const XmlDocument& document, TreeView& tree);

}  // namespace pelmatic
