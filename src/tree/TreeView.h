#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tree/GrowableBuffer.h"
#include "tree/TreeKeyIndex.h"

namespace pelmatic {

// Raised when Add is given a relationship other than child, a relative that does not exist or
// a key that is already taken. Nothing has been added when it is raised.
class TreeViewError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Told when the store's content changes, so that a view can follow. Inside an UpdateBatch the
// view hears one reset for the whole batch, never one call per node.
class TreeViewObserver {
  public:
    virtual ~TreeViewObserver() = default;
    virtual void treeAboutToReset() = 0;
    virtual void treeReset() = 0;
    virtual void nodeTextChanged(std::uint32_t node) = 0;
};

// The output tree's nodes, free of any toolkit: nodes are numbered from 1 in the order they were
// added since the last Clear, keys are unique, children keep the order they were added in.
// Compact on purpose: a node is a few 32-bit fields, labels and keys live in one arena, and the
// key index (TreeKeyIndex) holds node numbers only, so a tree of millions of nodes builds and
// clears quickly, and a rebuild inside an UpdateBatch reuses the memory of the tree before.
class TreeView {
  public:
    using NodeIndex = std::uint32_t;        // 1-based; 0 means "none" or "the invisible root"
    static constexpr int tvwChild = 4;      // the one relationship supported
    static constexpr int tvwAutomatic = 0;  // LabelEdit: the user may edit labels in place
    static constexpr int tvwManual = 1;     // LabelEdit: labels change only through code
    static constexpr int tvwTreeLines = 0;  // LineStyle: lines between children and parents
    static constexpr int tvwRootLines = 1;  // LineStyle: lines to the top-level nodes too

    class NodeCollection {
      public:
        // Removes every node; the next node added is number 1 again.
        void Clear();
        // A top-level node with no key and an empty label.
        NodeIndex Add();
        // A child of the node numbered relative (Relationship must be tvwChild).
        NodeIndex Add(NodeIndex relative, int relationship, std::string_view key,
                      std::string_view text);
        // A child of the node with the key relativeKey.
        NodeIndex Add(std::string_view relativeKey, int relationship, std::string_view key,
                      std::string_view text);
        // As Add with a relative's key, labelled with the label of labelSource. The label's
        // text is stored once however many nodes share it.
        NodeIndex AddSharingLabel(std::string_view relativeKey, std::string_view key,
                                  NodeIndex labelSource);
        std::size_t Count() const;

      private:
        friend class TreeView;
        explicit NodeCollection(TreeView& tree) : tree_(tree) {}
        TreeView& tree_;
    };

    // Groups many changes into one reset for the observer.
    class UpdateBatch {
      public:
        explicit UpdateBatch(TreeView& tree);
        ~UpdateBatch();
        UpdateBatch(const UpdateBatch&) = delete;
        UpdateBatch& operator=(const UpdateBatch&) = delete;

      private:
        TreeView& tree_;
    };

    TreeView();
    TreeView(const TreeView&) = delete;
    TreeView& operator=(const TreeView&) = delete;

    NodeCollection& Nodes() { return nodes_; }
    const NodeCollection& Nodes() const { return nodes_; }

    bool Sorted() const { return sorted_; }
    void setSorted(bool sorted);
    int LabelEdit() const { return labelEdit_; }
    void setLabelEdit(int labelEdit) { labelEdit_ = labelEdit; }
    int LineStyle() const { return lineStyle_; }
    void setLineStyle(int lineStyle) { lineStyle_ = lineStyle; }

    // Node properties. Views read them; setText is how an edit in place changes a label.
    std::string_view Text(NodeIndex node) const;
    void setText(NodeIndex node, std::string_view text);
    // One number for every node labelled by the same stored text (AddSharingLabel), another
    // whenever a label is set again; only a Clear makes numbers mean other labels.
    std::uint64_t labelIdentity(NodeIndex node) const;
    std::string_view Tag(NodeIndex node) const;
    void setTag(NodeIndex node, std::string_view tag);
    std::string_view Key(NodeIndex node) const;
    // The node with that key, or 0.
    NodeIndex find(std::string_view key) const;

    // Structure, for views. Parent 0 stands for the top level; top-level nodes come in label
    // order while Sorted is true. Once the structure is indexed child() is O(1), row() of a
    // node below the top level O(log siblings).
    NodeIndex parent(NodeIndex node) const;
    std::size_t childCount(NodeIndex parent) const;
    NodeIndex child(NodeIndex parent, std::size_t row) const;
    std::size_t row(NodeIndex node) const;
    // Calls visit(node, label) for every node in the order a view shows them: depth first,
    // children in row order. Inline, with no call per node, for the find's walk.
    template <typename Visit>
    void forEachInViewOrder(Visit&& visit) const;

    void setObserver(TreeViewObserver* observer) { observer_ = observer; }

    // The bytes the store's buffers hold, for a memory budget.
    std::size_t memoryBytes() const;

    // Takes other's nodes and settings in one step and gives other this tree's, so that a tree
    // built aside replaces this one whole or not at all. The observer (this tree's, which stays)
    // hears one reset. Never fails.
    // The buffers of the content replaced are kept as a spare, their pages left to the system
    // to take back when it runs short (see GrowableBuffer::discard).
    void replaceContent(TreeView& other) noexcept;
    // Takes source's spare buffers for this (empty) tree's nodes, so that a tree built aside
    // again and again reuses the pages of the one before instead of faulting in fresh ones.
    void reuseSpareOf(TreeView& source) noexcept;

  private:
    friend class ResponseTreeBuilder;

    // A node's place among its siblings is not kept: children are numbered in the order they
    // were added, so it is found in the child index by bisection.
    struct Node {
        NodeIndex parent;
        std::uint32_t childCount;
        std::uint32_t textOffset;
        std::uint32_t textLength;
        std::uint32_t keyOffset;
        std::uint32_t keyLength;
    };
    struct Span {
        std::uint32_t offset;
        std::uint32_t length;
    };

    // Inline on the way of every node; what they throw is built out of the way.
    TreeKeyIndex::Place claimKey(std::string_view key);
    void checkRoomForNode(std::size_t textBytes) const;
    [[noreturn]] static void throwKeyTaken(std::string_view key, NodeIndex taken);
    [[noreturn]] static void throwNoRoom(bool forNodes);
    NodeIndex addTopLevel();
    // A child of parent, an existing node, labelled text or, when sharedLabel is given, with
    // that stored label.
    NodeIndex addChild(NodeIndex parent, std::string_view key, std::string_view text,
                       const Span* sharedLabel);
    // The response builder's way (ResponseTreeBuilder is a friend): as addChild, for a parent
    // it has added and a non-empty key that it writes greater in natural order than every key
    // the tree holds, so the key joins the sorted run without a comparison. labelSource, when
    // not 0, is a node it has added whose label the child shares in place of text.
    NodeIndex appendInKeyOrder(NodeIndex parent, std::string_view key, std::string_view text,
                               NodeIndex labelSource = 0);
    NodeIndex storeChild(NodeIndex parent, std::string_view key, std::string_view text,
                         const Span* sharedLabel, const TreeKeyIndex::Place& keyPlace);
    void checkRelationship(int relationship) const;
    NodeIndex resolve(NodeIndex relative) const;
    NodeIndex resolve(std::string_view relativeKey);
    static std::string_view readKey(const void* owner, NodeIndex node);
    Span store(std::string_view text);
    std::string_view view(std::uint32_t offset, std::uint32_t length) const;
    const Node& node(NodeIndex index) const;
    void clear();
    void trimToSize();
    void sortTopLevel();
    void ensureChildIndex() const;
    void aboutToChange();
    void changed();

    NodeCollection nodes_{*this};
    // Both grow in place (see GrowableBuffer): a tree of millions of nodes never holds a second
    // copy of either while it grows.
    GrowableBuffer<Node> nodeList_;  // nodeList_[0] is a placeholder, so that numbers start at 1
    GrowableBuffer<char> arena_;
    GrowableBuffer<Node> spareNodes_;
    GrowableBuffer<char> spareArena_;
    TreeKeyIndex keys_;
    // The node most recently found by key: the builder adds run after run of children to one
    // relative, and so finds it without a probe.
    NodeIndex lastFound_ = 0;
    std::vector<NodeIndex> topLevel_;
    std::unordered_map<NodeIndex, std::string> tags_;  // only the root carries a tag
    mutable std::vector<std::uint32_t> childStart_;    // built on demand: children by parent
    mutable std::vector<NodeIndex> childList_;
    mutable bool childIndexValid_ = false;

    bool sorted_ = false;
    int labelEdit_ = tvwAutomatic;
    int lineStyle_ = tvwTreeLines;
    TreeViewObserver* observer_ = nullptr;
    int batchDepth_ = 0;
};

// The way of every node added, inline for the builder's loop.
inline void TreeView::checkRoomForNode(std::size_t textBytes) const {
    if (nodeList_.size() >= std::numeric_limits<NodeIndex>::max()) throwNoRoom(true);
    if (arena_.size() + textBytes > std::numeric_limits<std::uint32_t>::max()) throwNoRoom(false);
}

inline void TreeView::aboutToChange() {
    if (batchDepth_ == 0 && observer_) observer_->treeAboutToReset();
}

inline void TreeView::changed() {
    childIndexValid_ = false;
    if (batchDepth_ == 0 && observer_) observer_->treeReset();
}

inline TreeView::NodeIndex TreeView::appendInKeyOrder(NodeIndex parent, std::string_view key,
                                                      std::string_view text,
                                                      NodeIndex labelSource) {
    TreeKeyIndex::Place greatest;
    greatest.inRun = true;
    if (labelSource == 0) return storeChild(parent, key, text, nullptr, greatest);
    const Node& source = nodeList_[labelSource];
    const Span label{source.textOffset, source.textLength};
    return storeChild(parent, key, {}, &label, greatest);
}

inline TreeView::NodeIndex TreeView::storeChild(NodeIndex parent, std::string_view key,
                                                std::string_view text, const Span* sharedLabel,
                                                const TreeKeyIndex::Place& keyPlace) {
    // Everything that can fail is checked before anything changes. A child's parent exists,
    // so the list holds its placeholder.
    checkRoomForNode(text.size() + key.size());
    aboutToChange();
    const NodeIndex index = static_cast<NodeIndex>(nodeList_.size());
    auto at = static_cast<std::uint32_t>(arena_.size());
    Node added{};
    added.parent = parent;
    if (sharedLabel) {
        added.textOffset = sharedLabel->offset;
        added.textLength = sharedLabel->length;
    } else {
        added.textOffset = at;
        added.textLength = static_cast<std::uint32_t>(text.size());
        at += added.textLength;
    }
    added.keyOffset = at;
    added.keyLength = static_cast<std::uint32_t>(key.size());
    arena_.append(text.data(), text.size());
    arena_.append(key.data(), key.size());
    nodeList_.push_back(added);
    ++nodeList_[parent].childCount;
    if (!key.empty()) keys_.insert(keyPlace, index);
    changed();
    return index;
}

template <typename Visit>
void TreeView::forEachInViewOrder(Visit&& visit) const {
    ensureChildIndex();
    struct Level {
        const NodeIndex* next;
        const NodeIndex* end;
    };
    std::vector<Level> stack;
    stack.push_back({topLevel_.data(), topLevel_.data() + topLevel_.size()});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.end) {
            stack.pop_back();
            continue;
        }
        const NodeIndex node = *level.next++;
        const Node& n = nodeList_[node];
        visit(node, std::string_view(arena_.data() + n.textOffset, n.textLength));
        if (n.childCount != 0) {
            const NodeIndex* first = childList_.data() + childStart_[node];
            stack.push_back({first, first + n.childCount});
        }
    }
}

}  // namespace pelmatic
