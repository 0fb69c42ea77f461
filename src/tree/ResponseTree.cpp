#include "tree/ResponseTree.h"

#include <charconv>
#include <string>

namespace pelmatic {

namespace {

void appendNumber(std::string& out, std::size_t number) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end);
}

void makeLevelOneKey(std::string& key, std::size_t i) {
    key.clear();
    appendNumber(key, i);
    key += " ID";
}

// The keys of grandchild j under the level-one node whose key is levelOneKey: its own
// (LevelTwoKey) and that of the level-three node below it (LevelThreeKey).
struct GrandchildKeys {
    std::string levelTwo;
    std::string levelThree;

    void make(const std::string& levelOneKey, std::size_t j) {
        levelTwo.assign(levelOneKey);
        appendNumber(levelTwo, j);
        levelTwo += " subID";
        levelThree.assign(levelTwo);
        appendNumber(levelThree, j);
    }
};

void buildInto(TreeView& tree, const XmlNodeList& children, std::string_view rootName) {
    // One batch: the store trims its buffers once, at the end.
    TreeView::UpdateBatch batch(tree);
    TreeView::NodeCollection& nodes = tree.Nodes();
    tree.setSorted(true);
    const TreeView::NodeIndex rootNode = nodes.Add();
    tree.setLabelEdit(TreeView::tvwAutomatic);
    tree.setLineStyle(TreeView::tvwRootLines);
    tree.setText(rootNode, rootName);
    tree.setTag(rootNode, rootName);

    // Each list is walked until it runs out rather than counted first: the document does not
    // change while the tree is built, so that is the same count, at half the steps.
    std::string levelOneKey, text;
    GrandchildKeys keys;
    for (std::size_t i = 0;; ++i) {
        const XmlNode child = children.item(i);
        if (child.isNull()) break;
        const XmlNodeList grandchildren = child.childNodes();

        makeLevelOneKey(levelOneKey, i);
        nodes.Add(rootNode, TreeView::tvwChild, levelOneKey, child.NodeName());

        // Every text child of this element is labelled with the element's whole text: it is
        // computed and stored once, then shared by the others.
        TreeView::NodeIndex wholeTextNode = 0;
        for (std::size_t j = 0;; ++j) {
            const XmlNode grandchild = grandchildren.item(j);
            if (grandchild.isNull()) break;
            keys.make(levelOneKey, j);
            if (grandchild.NodeName() == "#text") {
                if (wholeTextNode == 0) {
                    text.clear();
                    child.appendText(text);
                    wholeTextNode = nodes.Add(levelOneKey, TreeView::tvwChild, keys.levelTwo, text);
                } else {
                    nodes.AddSharingLabel(levelOneKey, keys.levelTwo, wholeTextNode);
                }
                continue;
            }
            nodes.Add(levelOneKey, TreeView::tvwChild, keys.levelTwo, grandchild.NodeName());
            text.clear();
            grandchild.appendText(text);
            if (!text.empty()) nodes.Add(keys.levelTwo, TreeView::tvwChild, keys.levelThree, text);
        }
    }
}

}  // namespace

bool CreateNodes(const XmlDocument& document, TreeView& tree) {
    const XmlNode root = document.documentElement();
    if (root.isNull()) return false;
    const XmlNodeList children = root.childNodes();
    const std::string_view rootName = root.NodeName();

    // Built aside, so that a failure half-way leaves the shown tree as it was; the view hears
    // one reset, when the new tree takes the old one's place.
    TreeView built;
    built.reuseSpareOf(tree);
    buildInto(built, children, rootName);
    tree.replaceContent(built);
    return true;
}

}  // namespace pelmatic
