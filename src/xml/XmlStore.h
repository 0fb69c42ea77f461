#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pelmatic {

// What a parsed document keeps: the root element's subtree as nodes in document order, so that
// a node's children follow it and its subtree ends where its `end` says, and every value in one
// block of text. Sixteen bytes a node; no parent or sibling pointers are needed, since the next
// sibling of a child is the node its subtree ends at, and a subtree's text is a forward scan.
struct StoredNode {
    enum Kind : std::uint32_t { Element, Text, Cdata, Comment, Instruction };
    std::uint32_t end;  // the index after the last node of this node's subtree
    std::uint32_t kind : 3;
    std::uint32_t name : 29;  // of an element or processing instruction: its number in names
    std::uint32_t value;      // of the others: the value's offset in text, and its length
    std::uint32_t length;
};
static_assert(sizeof(StoredNode) == 16);

// The nodes in blocks of a fixed size, so that growing never copies what is there, and what
// they take is what they hold, to the block. The first block starts small and doubles up to
// the full size: most answers are a few dozen nodes, and a full block for each would be an
// allocation large enough for malloc to tidy its whole heap when it is freed.
class StoredNodes {
  public:
    static constexpr unsigned blockBits = 12;
    static constexpr std::uint32_t blockSize = 1u << blockBits;
    static constexpr std::uint32_t firstBlockStart = 128;

    std::uint32_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    StoredNode& operator[](std::uint32_t i) { return blocks_[i >> blockBits][i & (blockSize - 1)]; }
    const StoredNode& operator[](std::uint32_t i) const {
        return blocks_[i >> blockBits][i & (blockSize - 1)];
    }
    StoredNode& back() { return (*this)[size_ - 1]; }
    void pop_back() { --size_; }
    void push_back(const StoredNode& node) {
        if (size_ == firstBlockCapacity_ && size_ < blockSize) {
            growFirstBlock();
        } else if ((size_ & (blockSize - 1)) == 0 && (size_ >> blockBits) == blocks_.size()) {
            blocks_.push_back(std::make_unique_for_overwrite<StoredNode[]>(blockSize));
        }
        (*this)[size_++] = node;
    }
    std::size_t memoryBytes() const {
        if (blocks_.empty()) return 0;
        return (firstBlockCapacity_ + (blocks_.size() - 1) * blockSize) * sizeof(StoredNode) +
               blocks_.capacity() * sizeof(blocks_[0]);
    }

  private:
    void growFirstBlock() {
        const std::uint32_t capacity =
            firstBlockCapacity_ == 0 ? firstBlockStart : firstBlockCapacity_ * 2;
        auto grown = std::make_unique_for_overwrite<StoredNode[]>(capacity);
        if (size_ > 0) std::memcpy(grown.get(), blocks_[0].get(), size_ * sizeof(StoredNode));
        if (blocks_.empty())
            blocks_.push_back(std::move(grown));
        else
            blocks_[0] = std::move(grown);
        firstBlockCapacity_ = capacity;
    }

    std::vector<std::unique_ptr<StoredNode[]>> blocks_;
    std::uint32_t size_ = 0;
    std::uint32_t firstBlockCapacity_ = 0;
};

struct XmlStore {
    StoredNodes nodes;  // nodes[0] is the root element
    std::string text;
    // The names the parser context had met by the end of the parse, this document's among
    // them; each an offset and length in nameText.
    std::string nameText;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> names;

    std::string_view nameOf(const StoredNode& node) const {
        const auto& [offset, length] = names[node.name];
        return {nameText.data() + offset, length};
    }
    std::string_view valueOf(const StoredNode& node) const {
        return {text.data() + node.value, node.length};
    }
};

}  // namespace pelmatic
