#include "tree/ResponseTree.h"

#include <charconv>
#include <cstring>
#include <string>

namespace pelmatic {

namespace {

// The builder's keys, written in place: "<i> ID" for the root's child i, "<i> ID<j> subID" for
// its child j and "<i> ID<j> subID<j>" for that one's text. Each key extends the one of the
// level above, so each is the buffer's start.
class ResponseKeys {
  public:
    std::string_view levelOne(std::size_t i) {
        end_ = 0;
        appendNumber(i);
        append(" ID");
        levelOneEnd_ = end_;
        return view();
    }
    std::string_view levelTwo(std::size_t j) {
        end_ = levelOneEnd_;
        appendNumber(j);
        append(" subID");
        return view();
    }
    // After levelTwo(j): its key with j once more (formatting a few digits again costs less
    // than a copy of them).
    std::string_view levelThree(std::size_t j) {
        appendNumber(j);
        return view();
    }

  private:
    void appendNumber(std::size_t number) {
        end_ =
            std::size_t(std::to_chars(bytes_ + end_, bytes_ + sizeof bytes_, number).ptr - bytes_);
    }
    void append(std::string_view text) {
        std::memcpy(bytes_ + end_, text.data(), text.size());
        end_ += text.size();
    }
    std::string_view view() const { return {bytes_, end_}; }

    // Room for the longest key: three numbers of 20 digits and the words between them.
    char bytes_[3 * 20 + 16];
    std::size_t end_ = 0;
    std::size_t levelOneEnd_ = 0;
};

}  // namespace

// Adds the nodes of an answer to a tree that holds none, through TreeView's way for keys in
// ascending natural order: each key it writes is greater than the one before ("<i> ID" before
// "<i> ID0 subID", "<i> ID<j> subID" before "<i> ID<j> subID<j>", and so before any key of a
// greater j or i), which the tree's tests check by finding every key of a built tree.
class ResponseTreeBuilder {
  public:
    static void build(TreeView& tree, const XmlNodeList& children, std::string_view rootName);
};

void ResponseTreeBuilder::build(TreeView& tree, const XmlNodeList& children,
                                std::string_view rootName) {
    // One batch: the store trims its buffers once, at the end.
    TreeView::UpdateBatch batch(tree);
    tree.setSorted(true);
    const TreeView::NodeIndex rootNode = tree.Nodes().Add();
    tree.setLabelEdit(TreeView::tvwAutomatic);
    tree.setLineStyle(TreeView::tvwRootLines);
    tree.setText(rootNode, rootName);
    tree.setTag(rootNode, rootName);

    // Parents are named by number, never looked up by key. Each list is walked until it runs
    // out rather than counted first: the document does not change while the tree is built, so
    // that is the same count, at half the steps.
    ResponseKeys keys;
    std::string text;
    for (std::size_t i = 0;; ++i) {
        const XmlNode child = children.item(i);
        if (child.isNull()) break;
        const XmlNodeList grandchildren = child.childNodes();
        const TreeView::NodeIndex levelOneNode =
            tree.appendInKeyOrder(rootNode, keys.levelOne(i), child.NodeName());

        // Every text child of this element is labelled with the element's whole text: it is
        // computed and stored once, then shared by the others.
        TreeView::NodeIndex wholeTextNode = 0;
        for (std::size_t j = 0;; ++j) {
            const XmlNode grandchild = grandchildren.item(j);
            if (grandchild.isNull()) break;
            const std::string_view levelTwoKey = keys.levelTwo(j);
            const std::string_view name = grandchild.NodeName();
            if (name == "#text") {
                if (wholeTextNode == 0) {
                    text.clear();
                    child.appendText(text);
                    wholeTextNode = tree.appendInKeyOrder(levelOneNode, levelTwoKey, text);
                } else {
                    tree.appendInKeyOrder(levelOneNode, levelTwoKey, {}, wholeTextNode);
                }
                continue;
            }
            const TreeView::NodeIndex levelTwoNode =
                tree.appendInKeyOrder(levelOneNode, levelTwoKey, name);
            text.clear();
            grandchild.appendText(text);
            if (!text.empty()) tree.appendInKeyOrder(levelTwoNode, keys.levelThree(j), text);
        }
    }
}

bool CreateNodes(const XmlDocument& document, TreeView& tree) {
    const XmlNode root = document.documentElement();
    if (root.isNull()) return false;
    const XmlNodeList children = root.childNodes();
    const std::string_view rootName = root.NodeName();

    // Built aside, so that a failure half-way leaves the shown tree as it was; the view hears
    // one reset, when the new tree takes the old one's place.
    TreeView built;
    built.reuseSpareOf(tree);
    ResponseTreeBuilder::build(built, children, rootName);
    tree.replaceContent(built);
    return true;
}

}  // namespace pelmatic
