#include "tree/ResponseTree.h"

#include <charconv>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

// The nodes whose labels later nodes of the same name share: every record of an answer has the
// same fields, so 10,000 records would otherwise store each field's name 10,000 times. A name
// is known by where its text lies in the document (one place for each distinct name), and
// looked for at the same position in the record before, where the service puts it.
class NameLabels {
  public:
    // The node already labelled with name at this position, or 0.
    TreeView::NodeIndex find(std::size_t position, std::string_view name) const {
        if (position >= byPosition_.size() || byPosition_[position].first != name.data()) return 0;
        return byPosition_[position].second;
    }
    // The first name met at a position stays: a record out of the order does not displace the
    // layout the others follow.
    void note(std::size_t position, std::string_view name, TreeView::NodeIndex node) {
        if (position >= byPosition_.size()) byPosition_.resize(position + 1);
        if (byPosition_[position].first == nullptr) byPosition_[position] = {name.data(), node};
    }

  private:
    std::vector<std::pair<const char*, TreeView::NodeIndex>> byPosition_;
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
    NameLabels recordNames, fieldNames;  // of the root's children, and of theirs
    std::string text;
    for (std::size_t i = 0;; ++i) {
        const XmlNode child = children.item(i);
        if (child.isNull()) break;
        const XmlNodeList grandchildren = child.childNodes();
        const std::string_view childName = child.NodeName();
        const TreeView::NodeIndex childLabel = recordNames.find(0, childName);
        const TreeView::NodeIndex levelOneNode =
            tree.appendInKeyOrder(rootNode, keys.levelOne(i), childName, childLabel);
        if (childLabel == 0) recordNames.note(0, childName, levelOneNode);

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
            const TreeView::NodeIndex label = fieldNames.find(j, name);
            const TreeView::NodeIndex levelTwoNode =
                tree.appendInKeyOrder(levelOneNode, levelTwoKey, name, label);
            if (label == 0) fieldNames.note(j, name, levelTwoNode);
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
