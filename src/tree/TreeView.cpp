#include "tree/TreeView.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace pelmatic {

namespace {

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
    const NodeIndex added = tree_.addTopLevel();
    tree_.changed();
    return added;
}

TreeView::NodeIndex TreeView::NodeCollection::Add(NodeIndex relative, int relationship,
                                                  std::string_view key, std::string_view text) {
    tree_.checkRelationship(relationship);
    return tree_.addChild(tree_.resolve(relative), key, text, nullptr);
}

TreeView::NodeIndex TreeView::NodeCollection::Add(std::string_view relativeKey, int relationship,
                                                  std::string_view key, std::string_view text) {
    tree_.checkRelationship(relationship);
    return tree_.addChild(tree_.resolve(relativeKey), key, text, nullptr);
}

TreeView::NodeIndex TreeView::NodeCollection::AddSharingLabel(std::string_view relativeKey,
                                                              std::string_view key,
                                                              NodeIndex labelSource) {
    const Node& source = tree_.node(labelSource);
    const Span label{source.textOffset, source.textLength};
    return tree_.addChild(tree_.resolve(relativeKey), key, {}, &label);
}

std::size_t TreeView::NodeCollection::Count() const {
    return tree_.nodeList_.empty() ? 0 : tree_.nodeList_.size() - 1;
}

// --- UpdateBatch ---

TreeView::UpdateBatch::UpdateBatch(TreeView& tree) : tree_(tree) {
    if (tree_.batchDepth_++ == 0 && tree_.observer_) tree_.observer_->treeAboutToReset();
}

TreeView::UpdateBatch::~UpdateBatch() {
    if (--tree_.batchDepth_ == 0) {
        tree_.trimToSize();
        tree_.childIndexValid_ = false;
        if (tree_.observer_) tree_.observer_->treeReset();
    }
}

// --- TreeView ---

TreeView::TreeView() : keys_(TreeKeyIndex::KeyReader{this, &TreeView::readKey}) { clear(); }

std::string_view TreeView::readKey(const void* owner, NodeIndex index) {
    const TreeView& tree = *static_cast<const TreeView*>(owner);
    // Offsets of keys are the store's own, always inside the arena.
    const Node& n = tree.nodeList_[index];
    return std::string_view(tree.arena_.data() + n.keyOffset, n.keyLength);
}

void TreeView::replaceContent(TreeView& other) noexcept {
    aboutToChange();
    nodeList_.swap(other.nodeList_);
    arena_.swap(other.arena_);
    keys_.swap(other.keys_);
    std::swap(lastFound_, other.lastFound_);
    topLevel_.swap(other.topLevel_);
    tags_.swap(other.tags_);
    childStart_.swap(other.childStart_);
    childList_.swap(other.childList_);
    std::swap(childIndexValid_, other.childIndexValid_);
    std::swap(sorted_, other.sorted_);
    std::swap(labelEdit_, other.labelEdit_);
    std::swap(lineStyle_, other.lineStyle_);
    other.childIndexValid_ = false;
    spareNodes_.swap(other.nodeList_);
    spareArena_.swap(other.arena_);
    spareNodes_.discard();
    spareArena_.discard();
    // other now holds the spare before, emptied, and forgets the old tree's keys and lists:
    // it is fit to be destroyed or built on. None of this allocates.
    other.arena_.clear();
    other.keys_.clear(false);
    other.lastFound_ = 0;
    std::vector<NodeIndex>().swap(other.topLevel_);
    other.tags_.clear();
    std::vector<std::uint32_t>().swap(other.childStart_);
    std::vector<NodeIndex>().swap(other.childList_);
    changed();
}

void TreeView::reuseSpareOf(TreeView& source) noexcept {
    if (nodeList_.size() > 1 || !arena_.empty()) return;
    if (source.spareNodes_.capacity() > nodeList_.capacity()) {
        nodeList_.swap(source.spareNodes_);
        nodeList_.resize(1);
    }
    if (source.spareArena_.capacity() > arena_.capacity()) arena_.swap(source.spareArena_);
}

std::size_t TreeView::memoryBytes() const {
    return nodeList_.capacity() * sizeof(Node) + arena_.capacity() + keys_.memoryBytes() +
           topLevel_.capacity() * sizeof(NodeIndex) +
           childStart_.capacity() * sizeof(std::uint32_t) +
           childList_.capacity() * sizeof(NodeIndex);
}

void TreeView::clear() {
    // Inside a batch a rebuild follows: the buffers keep their memory for the nodes to come,
    // which spares the rebuild the allocation, the growth copies and the page faults of a
    // fresh start; the batch hands back what it leaves unused. Outside a batch the memory goes
    // back at once, so that a huge tree is gone from memory as soon as it is cleared.
    if (batchDepth_ > 0) {
        nodeList_.resize(1);
        arena_.clear();
    } else {
        nodeList_.reset();
        nodeList_.resize(1);
        arena_.reset();
    }
    keys_.clear(batchDepth_ > 0);
    lastFound_ = 0;
    std::vector<NodeIndex>().swap(topLevel_);
    tags_.clear();
    // The view rebuilds the child index when it next needs it; until then it takes no memory.
    std::vector<std::uint32_t>().swap(childStart_);
    std::vector<NodeIndex>().swap(childList_);
    childIndexValid_ = false;
}

void TreeView::trimToSize() {
    // A rebuild that kept the buffers of a much larger tree gives the excess back. Buffers that
    // grew by doubling are at most twice their content, so only a clear excess is trimmed.
    constexpr std::size_t slack = 4;
    if (nodeList_.capacity() > slack * nodeList_.size() + 4096) nodeList_.shrinkToFit();
    if (arena_.capacity() > slack * arena_.size() + 65536) arena_.shrinkToFit();
    keys_.trim();
}

const TreeView::Node& TreeView::node(NodeIndex index) const {
    if (index == 0 || index >= nodeList_.size())
        throw TreeViewError("there is no node number " + std::to_string(index));
    return nodeList_[index];
}

std::string_view TreeView::view(std::uint32_t offset, std::uint32_t length) const {
    return std::string_view(arena_.data(), arena_.size()).substr(offset, length);
}

TreeView::Span TreeView::store(std::string_view text) {
    if (arena_.size() + text.size() > std::numeric_limits<std::uint32_t>::max())
        throw TreeViewError("the tree's labels exceed the 4 GiB a tree can hold");
    const Span span{static_cast<std::uint32_t>(arena_.size()),
                    static_cast<std::uint32_t>(text.size())};
    arena_.append(text.data(), text.size());
    return span;
}

void TreeView::checkRelationship(int relationship) const {
    if (relationship != tvwChild)
        throw TreeViewError("Add: relationship " + std::to_string(relationship) +
                            " is not supported, only 4 (child)");
}

TreeView::NodeIndex TreeView::resolve(NodeIndex relative) const {
    if (relative == 0 || relative >= nodeList_.size())
        throw TreeViewError("Add: there is no node number " + std::to_string(relative));
    return relative;
}

TreeView::NodeIndex TreeView::resolve(std::string_view relativeKey) {
    // The builder adds many children to one node, with a grandchild now and then to the node
    // it has just added; both are recognised by their key's bytes, which are still in the
    // cache. The newest node does not displace the remembered one.
    if (!relativeKey.empty()) {
        if (lastFound_ != 0 && Key(lastFound_) == relativeKey) return lastFound_;
        const NodeIndex newest =
            nodeList_.empty() ? 0 : static_cast<NodeIndex>(nodeList_.size() - 1);
        if (newest != 0 && Key(newest) == relativeKey) return newest;
    }
    const NodeIndex relative = find(relativeKey);
    if (relative == 0)
        throw TreeViewError("Add: there is no node with the key " + quoted(relativeKey));
    lastFound_ = relative;
    return relative;
}

[[noreturn]] void TreeView::throwKeyTaken(std::string_view key, NodeIndex taken) {
    throw TreeViewError("Add: the key " + quoted(key) + " is already used by node " +
                        std::to_string(taken));
}

[[noreturn]] void TreeView::throwNoRoom(bool forNodes) {
    if (forNodes) throw TreeViewError("the tree cannot hold more nodes");
    throw TreeViewError("the tree's labels exceed the 4 GiB a tree can hold");
}

inline TreeKeyIndex::Place TreeView::claimKey(std::string_view key) {
    TreeKeyIndex::Place place;
    if (key.empty()) return place;
    if (const NodeIndex taken = keys_.claim(key, place)) throwKeyTaken(key, taken);
    return place;
}

TreeView::NodeIndex TreeView::addTopLevel() {
    checkRoomForNode(0);
    if (nodeList_.empty()) nodeList_.resize(1);  // a tree whose buffers went to another's spare
    const NodeIndex index = static_cast<NodeIndex>(nodeList_.size());
    Node added{};
    added.textOffset = static_cast<std::uint32_t>(arena_.size());
    nodeList_.push_back(added);
    if (sorted_) {
        const auto place = std::upper_bound(
            topLevel_.begin(), topLevel_.end(), index,
            [this](NodeIndex a, NodeIndex b) { return labelLess(Text(a), Text(b)); });
        topLevel_.insert(place, index);
    } else {
        topLevel_.push_back(index);
    }
    return index;
}

TreeView::NodeIndex TreeView::addChild(NodeIndex parent, std::string_view key,
                                       std::string_view text, const Span* sharedLabel) {
    return storeChild(parent, key, text, sharedLabel, claimKey(key));
}

TreeView::NodeIndex TreeView::find(std::string_view key) const {
    return key.empty() ? 0 : keys_.find(key);
}

void TreeView::setSorted(bool sorted) {
    if (sorted == sorted_) return;
    aboutToChange();
    sorted_ = sorted;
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
    node(index);
    // A new label moves a top-level node only when it no longer fits between its neighbours;
    // a mere edit must not reset (and so collapse) the whole view.
    bool reorders = false;
    if (sorted_ && nodeList_[index].parent == 0) {
        const std::size_t at = row(index);
        reorders = (at > 0 && labelLess(text, Text(topLevel_[at - 1]))) ||
                   (at + 1 < topLevel_.size() && labelLess(Text(topLevel_[at + 1]), text));
    }
    if (reorders) aboutToChange();
    const Span span = store(text);
    nodeList_[index].textOffset = span.offset;
    nodeList_[index].textLength = span.length;
    if (reorders) {
        sortTopLevel();
        changed();
    } else if (batchDepth_ == 0 && observer_) {
        observer_->nodeTextChanged(index);
    }
}

std::uint64_t TreeView::labelIdentity(NodeIndex index) const {
    // The arena only grows between clears, so a span names one stored text.
    const Node& n = node(index);
    return (std::uint64_t{n.textOffset} << 32) | n.textLength;
}

std::string_view TreeView::Tag(NodeIndex index) const {
    node(index);
    const auto found = tags_.find(index);
    return found == tags_.end() ? std::string_view() : std::string_view(found->second);
}

void TreeView::setTag(NodeIndex index, std::string_view tag) {
    node(index);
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

void TreeView::ensureChildIndex() const {
    if (childIndexValid_) return;
    // Children by parent in one array: the children of node p stand at
    // childList_[childStart_[p] .. childStart_[p] + childCount), in the order they were added.
    // Children are numbered in the order they were added, so placing them from the last node
    // down, each before the ones already placed, leaves every list in order and childStart_ at
    // each list's start, with no array of positions beside it.
    const std::size_t count = std::max<std::size_t>(nodeList_.size(), 1);
    childStart_.assign(count + 1, 0);
    std::uint32_t end = 0;
    for (std::size_t i = 1; i < count; ++i) {
        end += nodeList_[i].childCount;
        childStart_[i] = end;
    }
    childStart_[count] = end;
    childList_.assign(end, 0);
    for (std::size_t i = count - 1; i >= 1; --i) {
        const NodeIndex parentIndex = nodeList_[i].parent;
        if (parentIndex != 0) childList_[--childStart_[parentIndex]] = static_cast<NodeIndex>(i);
    }
    childIndexValid_ = true;
}

TreeView::NodeIndex TreeView::child(NodeIndex parentIndex, std::size_t rowIndex) const {
    if (rowIndex >= childCount(parentIndex)) return 0;
    if (parentIndex == 0) return topLevel_[rowIndex];
    ensureChildIndex();
    return childList_[childStart_[parentIndex] + rowIndex];
}

std::size_t TreeView::row(NodeIndex index) const {
    const Node& n = node(index);
    if (n.parent == 0)
        return static_cast<std::size_t>(std::find(topLevel_.begin(), topLevel_.end(), index) -
                                        topLevel_.begin());
    ensureChildIndex();
    const NodeIndex* siblings = childList_.data() + childStart_[n.parent];
    return static_cast<std::size_t>(
        std::lower_bound(siblings, siblings + nodeList_[n.parent].childCount, index) - siblings);
}

}  // namespace pelmatic
