/*
 * Stores a tree as a flat list of nodes that refer to each other by number, with number 0 kept as
 * an unused first entry that means "none" or "above the top level". Labels and keys are spans of
 * one growing string, and a hash table leads from a key to its node. An Add first resolves the
 * parent, then tells the observer, then appends the node. Top-level nodes have a list of their
 * own, which may be sorted; other children keep the order they were added in and are found through
 * an index rebuilt on demand. An UpdateBatch folds the observer's resets into one pair.
 */
#include "presentation/TreeView.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace pelmatic {

namespace {

std::uint64_t hashKey(std::string_view key) {
    // FNV-1a over the bytes, then a final mix so that the low bits spread well.
    std::uint64_t hash = 1469598103934665603ull;
    for (const unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
    hash ^= hash >> 32;
    hash *= 0xd6e8feb86659fd93ull;
    hash ^= hash >> 32;
    return hash;
}

// Compares bytes as unsigned, so those of non-ASCII text come after ASCII. "apple" precedes
// "Banana" although 'B' is the smaller byte. Labels that differ only in case count as equal, and
// the sorting code then keeps their existing order.
bool labelLess(std::string_view a, std::string_view b) {
    // Alphabetical order without regard to the case of ASCII letters, as users expect.
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) {
            return lower(static_cast<unsigned char>(x)) < lower(static_cast<unsigned char>(y));
        });
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

// --- NodeCollection ---

void TreeView::NodeCollection::Clear() {
    tree_.aboutToChange();
    tree_.clear();
    tree_.changed();
}

TreeView::NodeIndex TreeView::NodeCollection::Add() {
    tree_.aboutToChange();
    const NodeIndex added = tree_.addNode(0, {}, tree_.store({}));
    tree_.changed();
    return added;
}

TreeView::NodeIndex TreeView::NodeCollection::Add(NodeIndex relative, int relationship,
                                                  std::string_view key, std::string_view text) {
    // Runs before the observer is told, so a refused parent or key throws with the tree unchanged
    // and no reset left open.
    const NodeIndex parent = tree_.resolve(relative, relationship, key);
    tree_.aboutToChange();
    const NodeIndex added = tree_.addNode(parent, key, tree_.store(text));
    tree_.changed();
    return added;
}

TreeView::NodeIndex TreeView::NodeCollection::Add(std::string_view relativeKey, int relationship,
                                                  std::string_view key, std::string_view text) {
    const NodeIndex parent = tree_.resolve(relativeKey, relationship, key);
    tree_.aboutToChange();
    const NodeIndex added = tree_.addNode(parent, key, tree_.store(text));
    tree_.changed();
    return added;
}

TreeView::NodeIndex TreeView::NodeCollection::AddSharingLabel(std::string_view relativeKey,
                                                              std::string_view key,
                                                              NodeIndex labelSource) {
    const Node& source = tree_.node(labelSource);
    // The new node gets the same span, not a copy of the text. A later setText on either node
    // stores fresh bytes, so the other keeps its label.
    const Span label{source.textOffset, source.textLength};
    const NodeIndex parent = tree_.resolve(relativeKey, tvwChild, key);
    tree_.aboutToChange();
    const NodeIndex added = tree_.addNode(parent, key, label);
    tree_.changed();
    return added;
}

// Entry 0 is not a node.
std::size_t TreeView::NodeCollection::Count() const { return tree_.nodeList_.size() - 1; }

// --- UpdateBatch ---

TreeView::UpdateBatch::UpdateBatch(TreeView& tree) : tree_(tree) {
    // Only the step from 0 to 1 is announced, so batches can nest: an inner one goes from 1 to 2
    // and back in silence.
    if (tree_.batchDepth_++ == 0 && tree_.observer_) tree_.observer_->treeAboutToReset();
}

TreeView::UpdateBatch::~UpdateBatch() {
    if (--tree_.batchDepth_ == 0) {
        tree_.childIndexValid_ = false;
        if (tree_.observer_) tree_.observer_->treeReset();
    }
}

// --- TreeView ---

TreeView::TreeView() { clear(); }

void TreeView::clear() {
    // Swapping with fresh containers hands the memory back at once, so that a huge tree is gone
    // from memory as soon as it is cleared.
    std::vector<Node>{Node{}}.swap(nodeList_);
    std::string().swap(arena_);
    // The table's size has to be a power of two, as size - 1 serves as the mask for slots: 16
    // slots give mask 15.
    std::vector<NodeIndex>(16, 0).swap(keyTable_);
    keyCount_ = 0;
    std::vector<NodeIndex>().swap(topLevel_);
    tags_.clear();
    std::vector<std::uint32_t>().swap(childStart_);
    std::vector<NodeIndex>().swap(childList_);
    childIndexValid_ = false;
}

void TreeView::aboutToChange() {
    if (batchDepth_ == 0 && observer_) observer_->treeAboutToReset();
}

void TreeView::changed() {
    // Done inside a batch too, so that child() called halfway through one sees the nodes added so
    // far.
    childIndexValid_ = false;
    if (batchDepth_ == 0 && observer_) observer_->treeReset();
}

const TreeView::Node& TreeView::node(NodeIndex index) const {
    // Callers also use this as their range check, discarding the result.
    if (index == 0 || index >= nodeList_.size())
        throw TreeViewError("there is no node number " + std::to_string(index));
    return nodeList_[index];
}

std::string_view TreeView::view(std::uint32_t offset, std::uint32_t length) const {
    return std::string_view(arena_).substr(offset, length);
}

TreeView::Span TreeView::store(std::string_view text) {
    // Offsets and lengths are 32 bits wide, so the whole string must stay within that range.
    if (arena_.size() + text.size() > std::numeric_limits<std::uint32_t>::max())
        throw TreeViewError("the tree's labels exceed the 4 GiB a tree can hold");
    // Spans hold offsets because append may move the string's memory. For the same reason, a view
    // returned by Text() or Key() must not be kept across a call that stores text.
    const Span span{static_cast<std::uint32_t>(arena_.size()),
                    static_cast<std::uint32_t>(text.size())};
    arena_.append(text);
    return span;
}

TreeView::NodeIndex TreeView::resolve(NodeIndex relative, int relationship,
                                      std::string_view key) const {
    if (relationship != tvwChild)
        throw TreeViewError("Add: relationship " + std::to_string(relationship) +
                            " is not supported, only 4 (child)");
    if (relative == 0 || relative >= nodeList_.size())
        throw TreeViewError("Add: there is no node number " + std::to_string(relative));
    // An empty key is never found, so any number of nodes may go without one.
    if (NodeIndex taken = find(key))
        throw TreeViewError("Add: the key " + quoted(key) + " is already used by node " +
                            std::to_string(taken));
    return relative;
}

TreeView::NodeIndex TreeView::resolve(std::string_view relativeKey, int relationship,
                                      std::string_view key) const {
    // Lets the other overload report the wrong relationship ahead of a missing parent key. It
    // throws on that before it looks at the 0.
    if (relationship != tvwChild) return resolve(NodeIndex{0}, relationship, key);
    const NodeIndex relative = find(relativeKey);
    if (relative == 0)
        throw TreeViewError("Add: there is no node with the key " + quoted(relativeKey));
    return resolve(relative, relationship, key);
}

TreeView::NodeIndex TreeView::addNode(NodeIndex parent, std::string_view key, Span text) {
    if (nodeList_.size() >= std::numeric_limits<NodeIndex>::max())
        throw TreeViewError("the tree cannot hold more nodes");
    const NodeIndex index = static_cast<NodeIndex>(nodeList_.size());
    Node added{};
    added.parent = parent;
    added.textOffset = text.offset;
    added.textLength = text.length;
    if (!key.empty()) {
        const Span keySpan = store(key);
        added.keyOffset = keySpan.offset;
        added.keyLength = keySpan.length;
    }
    if (parent != 0) {
        // The old count is the new node's row: a parent with two children gives row 2 and then
        // counts three.
        added.row = nodeList_[parent].childCount++;
        nodeList_.push_back(added);
    } else {
        added.row = static_cast<std::uint32_t>(topLevel_.size());
        // Must come before the search below, whose comparison reads this node's label through its
        // number.
        nodeList_.push_back(added);
        if (sorted_) {
            // The upper bound puts a node after those with an equal label, which matches what a
            // stable sort of the list would give.
            const auto place = std::upper_bound(
                topLevel_.begin(), topLevel_.end(), index,
                [this](NodeIndex a, NodeIndex b) { return labelLess(Text(a), Text(b)); });
            topLevel_.insert(place, index);
        } else {
            topLevel_.push_back(index);
        }
    }
    // Last, because hashing reads the key back from the stored node.
    if (!key.empty()) indexKey(index);
    return index;
}

void TreeView::indexKey(NodeIndex index) {
    // Keeps the table at most half full, so that every probe meets an empty slot and ends. With 16
    // slots the eighth key still fits; the ninth doubles the table to 32 first.
    if ((keyCount_ + 1) * 2 > keyTable_.size()) growKeyTable();
    const std::size_t mask = keyTable_.size() - 1;
    std::size_t slot = hashKey(Key(index)) & mask;
    while (keyTable_[slot] != 0) slot = (slot + 1) & mask;
    keyTable_[slot] = index;
    ++keyCount_;
}

void TreeView::growKeyTable() {
    std::vector<NodeIndex> old(keyTable_.size() * 2, 0);
    old.swap(keyTable_);
    const std::size_t mask = keyTable_.size() - 1;
    // Each key is hashed anew, since the wider mask lets one more bit choose the slot. The number
    // of keys stays the same.
    for (const NodeIndex index : old) {
        if (index == 0) continue;
        std::size_t slot = hashKey(Key(index)) & mask;
        while (keyTable_[slot] != 0) slot = (slot + 1) & mask;
        keyTable_[slot] = index;
    }
}

TreeView::NodeIndex TreeView::find(std::string_view key) const {
    if (key.empty()) return 0;
    const std::size_t mask = keyTable_.size() - 1;
    // A free slot proves the key absent, because indexKey would have used it. This holds as long
    // as single keys are never taken out; clear() drops the whole table. The mask wraps the probe
    // from the last slot to the first.
    for (std::size_t slot = hashKey(key) & mask; keyTable_[slot] != 0; slot = (slot + 1) & mask) {
        const Node& candidate = nodeList_[keyTable_[slot]];
        if (view(candidate.keyOffset, candidate.keyLength) == key) return keyTable_[slot];
    }
    return 0;
}

void TreeView::setSorted(bool sorted) {
    if (sorted == sorted_) return;
    aboutToChange();
    sorted_ = sorted;
    // Switching sorting off leaves the present order, and later nodes go to the end.
    if (sorted_) sortTopLevel();
    changed();
}

void TreeView::sortTopLevel() {
    std::stable_sort(topLevel_.begin(), topLevel_.end(),
                     [this](NodeIndex a, NodeIndex b) { return labelLess(Text(a), Text(b)); });
}

std::string_view TreeView::Text(NodeIndex index) const {
    const Node& n = node(index);
    return view(n.textOffset, n.textLength);
}

void TreeView::setText(NodeIndex index, std::string_view text) {
    // Throws for a bad number before anything is changed.
    node(index);
    // A new label moves a top-level node only when it no longer fits between its neighbours;
    // a mere edit must not reset (and so collapse) the whole view.
    bool reorders = false;
    if (sorted_ && nodeList_[index].parent == 0) {
        const std::size_t at = row(index);
        // Among "a", "c" and "e", changing "c" to "d" keeps its place, while "f" has to move. A
        // label equal to a neighbour's stays too.
        reorders = (at > 0 && labelLess(text, Text(topLevel_[at - 1]))) ||
                   (at + 1 < topLevel_.size() && labelLess(Text(topLevel_[at + 1]), text));
    }
    if (reorders) aboutToChange();
    // The old label's bytes stay in the string until the tree is cleared, as other nodes may share
    // them.
    const Span span = store(text);
    nodeList_[index].textOffset = span.offset;
    nodeList_[index].textLength = span.length;
    if (reorders) {
        sortTopLevel();
        changed();
    } else if (batchDepth_ == 0 && observer_) {
        // Skipped inside a batch, whose closing reset covers the new label.
        observer_->nodeTextChanged(index);
    }
}

std::string_view TreeView::Tag(NodeIndex index) const {
    node(index);
    const auto found = tags_.find(index);
    return found == tags_.end() ? std::string_view() : std::string_view(found->second);
}

void TreeView::setTag(NodeIndex index, std::string_view tag) {
    node(index);
    // Tags are kept apart from the nodes, for those that have one, and the observer is not told of
    // them.
    tags_[index] = std::string(tag);
}

std::string_view TreeView::Key(NodeIndex index) const {
    const Node& n = node(index);
    return view(n.keyOffset, n.keyLength);
}

TreeView::NodeIndex TreeView::parent(NodeIndex index) const { return node(index).parent; }

std::size_t TreeView::childCount(NodeIndex parentIndex) const {
    return parentIndex == 0 ? topLevel_.size() : node(parentIndex).childCount;
}

// Fills the index in two passes: the first turns child counts into start positions, the second
// puts each node at its parent's start plus its own row. If nodes 2 and 3 are children of 1, and 4
// is a child of 2, the starts of nodes 1 and 2 are 0 and 2 and the list is 2, 3, 4.
void TreeView::ensureChildIndex() const {
    if (childIndexValid_) return;
    // Children by parent in one array: the children of node p stand at
    // childList_[childStart_[p] .. childStart_[p] + childCount), in the order they were added.
    const std::size_t count = nodeList_.size();
    childStart_.assign(count + 1, 0);
    std::uint32_t start = 0;
    for (std::size_t i = 1; i < count; ++i) {
        childStart_[i] = start;
        start += nodeList_[i].childCount;
    }
    childStart_[count] = start;
    childList_.assign(start, 0);
    for (std::size_t i = 1; i < count; ++i) {
        const Node& n = nodeList_[i];
        if (n.parent != 0) childList_[childStart_[n.parent] + n.row] = static_cast<NodeIndex>(i);
    }
    childIndexValid_ = true;
}

TreeView::NodeIndex TreeView::child(NodeIndex parentIndex, std::size_t rowIndex) const {
    // A row past the end gives 0, but a bad parent number throws from childCount().
    if (rowIndex >= childCount(parentIndex)) return 0;
    if (parentIndex == 0) return topLevel_[rowIndex];
    ensureChildIndex();
    return childList_[childStart_[parentIndex] + rowIndex];
}

std::size_t TreeView::row(NodeIndex index) const {
    const Node& n = node(index);
    if (n.parent != 0) return n.row;
    // Sorting and inserting shift top-level nodes without updating their stored row, so the list
    // itself is searched, in time that grows with its length.
    return static_cast<std::size_t>(std::find(topLevel_.begin(), topLevel_.end(), index) -
                                    topLevel_.begin());
}

}  // namespace pelmatic
