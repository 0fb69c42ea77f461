#include "tree/ResponseTree.h"

#include <charconv>
#include <string>

namespace pelmatic {

namespace {

// The decimal digits of number, written once and appended wherever a key needs them.
struct Digits {
    char text[24];
    std::size_t length;

    explicit Digits(std::size_t number)
        : length(std::size_t(std::to_chars(text, text + sizeof text, number).ptr - text)) {}
    void appendTo(std::string& out) const { out.append(text, length); }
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

    // The keys are written in one buffer that each level extends: "<i> ID" for child i, then
    // "<i> ID<j> subID" for its child j and "<i> ID<j> subID<j>" for that one's text. Each
    // number is formatted once, and parents are named by number, never looked up by key.
    // Each list is walked until it runs out rather than counted first: the document does not
    // change while the tree is built, so that is the same count, at half the steps.
    std::string key, text;
    for (std::size_t i = 0;; ++i) {
        const XmlNode child = children.item(i);
        if (child.isNull()) break;
        const XmlNodeList grandchildren = child.childNodes();

        key.clear();
        Digits(i).appendTo(key);
        key += " ID";
        const std::size_t levelOneLength = key.size();
        const TreeView::NodeIndex levelOneNode =
            nodes.Add(rootNode, TreeView::tvwChild, key, child.NodeName());

        // Every text child of this element is labelled with the element's whole text: it is
        // computed and stored once, then shared by the others.
        TreeView::NodeIndex wholeTextNode = 0;
        for (std::size_t j = 0;; ++j) {
            const XmlNode grandchild = grandchildren.item(j);
            if (grandchild.isNull()) break;
            const Digits number(j);
            key.resize(levelOneLength);
            number.appendTo(key);
            key += " subID";
            const std::string_view name = grandchild.NodeName();
            if (name == "#text") {
                if (wholeTextNode == 0) {
                    text.clear();
                    child.appendText(text);
                    wholeTextNode = nodes.Add(levelOneNode, TreeView::tvwChild, key, text);
                } else {
                    nodes.AddSharingLabel(levelOneNode, key, wholeTextNode);
                }
                continue;
            }
            const TreeView::NodeIndex levelTwoNode =
                nodes.Add(levelOneNode, TreeView::tvwChild, key, name);
            text.clear();
            grandchild.appendText(text);
            if (text.empty()) continue;
            number.appendTo(key);
            nodes.Add(levelTwoNode, TreeView::tvwChild, key, text);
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
