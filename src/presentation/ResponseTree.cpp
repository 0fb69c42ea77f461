/*
 * Turns the upper levels of an XML document into a labelled tree: the root element's name, a node
 * for each of its children, one for each grandchild, and below that the grandchild's text. Nodes
 * name their parent by a string key built from positions, so a parent has to be added before its
 * children. The strings for keys and text live outside the loops and are refilled on each round,
 * keeping their capacity.
 */
#include "presentation/ResponseTree.h"

#include <string>

namespace pelmatic {

namespace {

void appendNumber(std::string& out, std::size_t number) { out += std::to_string(number); }

}  // namespace

bool CreateNodes(const XmlDocument& document, TreeView& tree) {
    const XmlNode root = document.documentElement();
    // Leaving before the batch and Clear() keeps the old tree as it was and tells its observer
    // nothing.
    if (root.isNull()) return false;
    const XmlNodeList children = root.childNodes();
    const std::size_t childCount = children.length();
    const std::string_view rootName = root.NodeName();

    // One reset for the view however many nodes the answer has.
    TreeView::UpdateBatch batch(tree);
    TreeView::NodeCollection& nodes = tree.Nodes();
    nodes.Clear();
    tree.setSorted(true);
    const TreeView::NodeIndex rootNode = nodes.Add();
    tree.setLabelEdit(TreeView::tvwAutomatic);
    tree.setLineStyle(TreeView::tvwRootLines);
    tree.setText(rootNode, rootName);
    tree.setTag(rootNode, rootName);

    std::string levelOneKey, levelTwoKey, levelThreeKey, text;
    for (std::size_t i = 0; i < childCount; ++i) {
        const XmlNode child = children.item(i);
        const XmlNodeList grandchildren = child.childNodes();
        const std::size_t grandchildCount = grandchildren.length();

        // A key may occur only once in the tree, or Add throws. For i = 1 and j = 2 the three
        // levels get "1 ID", "1 ID2 subID" and "1 ID2 subID2".
        levelOneKey.clear();
        appendNumber(levelOneKey, i);
        levelOneKey += " ID";
        nodes.Add(rootNode, TreeView::tvwChild, levelOneKey, child.NodeName());

        // Every text child of this element is labelled with the element's whole text: it is
        // computed and stored once, then shared by the others.
        TreeView::NodeIndex wholeTextNode = 0;
        for (std::size_t j = 0; j < grandchildCount; ++j) {
            const XmlNode grandchild = grandchildren.item(j);
            levelTwoKey.assign(levelOneKey);
            appendNumber(levelTwoKey, j);
            levelTwoKey += " subID";

            if (grandchild.NodeName() == "#text") {
                // Node numbers start at 1, so 0 can stand for "no text stored yet".
                if (wholeTextNode == 0) {
                    text.clear();
                    child.appendText(text);
                    wholeTextNode = nodes.Add(levelOneKey, TreeView::tvwChild, levelTwoKey, text);
                } else {
                    nodes.AddSharingLabel(levelOneKey, levelTwoKey, wholeTextNode);
                }
                continue;
            }
            nodes.Add(levelOneKey, TreeView::tvwChild, levelTwoKey, grandchild.NodeName());
            text.clear();
            grandchild.appendText(text);
            // A grandchild without text stays a leaf.
            if (!text.empty()) {
                levelThreeKey.assign(levelTwoKey);
                appendNumber(levelThreeKey, j);
                nodes.Add(levelTwoKey, TreeView::tvwChild, levelThreeKey, text);
            }
        }
    }
    return true;
}

}  // namespace pelmatic
