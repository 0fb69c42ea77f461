#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pelmatic {

// The unique keys of a tree's nodes, by node number. The index holds node numbers only and
// reads a node's key through a KeyReader, so a key's bytes live once, in the tree's arena.
//
// Keys that arrive in ascending natural order (digit runs compared as numbers, so "9 ID" comes
// before "10 ID", and "1 ID" before "1 ID0 subID") are appended to a sorted run: such a key is
// new exactly when it is greater than the run's last, one comparison with a key still in the
// cache, so a builder that adds keys in that order touches no memory at random however large
// the tree grows. Any other key goes to a hash table. A look-up searches the run by bisection
// and then the table.
//
// The response tree (ResponseTree.cpp) writes "<i> ID" for the root's child i, "<i> ID<j> subID"
// for its child j and "<i> ID<j> subID<j>" for that one's text, in i, then j order, which is
// ascending natural order, into a tree that holds no key yet: it appends them to the run with
// no comparison at all (TreeView::appendInKeyOrder). Keys added through claim, of any format and
// in any order, stay correct, those in order in the run and the others in the table; the key
// index's tests check both.
class TreeKeyIndex {
  public:
    using NodeIndex = std::uint32_t;

    struct KeyReader {
        const void* owner;
        std::string_view (*read)(const void* owner, NodeIndex node);
        std::string_view operator()(NodeIndex node) const { return read(owner, node); }
    };

    // Where a new key goes, found before its node is added, so that a taken key is refused
    // with nothing changed.
    struct Place {
        bool inRun = false;
        std::size_t slot = 0;
        std::uint32_t tag = 0;
    };

    explicit TreeKeyIndex(KeyReader reader) : keyOf_(reader) {}

    // Exchanges the keys of two indexes, each keeping its own reader; never fails.
    void swap(TreeKeyIndex& other) noexcept;

    // Forgets every key. keepMemory keeps the buffers for a rebuild that follows.
    void clear(bool keepMemory);
    // The bytes its buffers hold.
    std::size_t memoryBytes() const {
        return run_.memoryBytes() + table_.capacity() * sizeof(std::uint64_t);
    }
    // Gives back memory that a rebuild kept but did not use.
    void trim();

    // The node that already holds key, or 0 and in place where the key would go. Inline, as
    // the builder's keys all take the first branch.
    NodeIndex claim(std::string_view key, Place& place) {
        place = {};
        if (run_.empty() || naturalCompare(key, keyOf_(run_.back())) > 0) {
            // Greater than every key in the run, and so than every key in the table too: each
            // of those was at most the run's last when it came.
            place.inRun = true;
            return 0;
        }
        return claimOffRun(key, place);
    }
    void insert(const Place& place, NodeIndex node) {
        if (place.inRun)
            run_.push_back(node);
        else
            insertInTable(place, node);
    }
    // The node with key, or 0. key must not be empty.
    NodeIndex find(std::string_view key) const;

    // Natural order: texts compare byte by byte, except that two runs of digits compare as
    // numbers; numbers that are equal but written with different leading zeros put the shorter
    // writing first. A strict total order in which texts are equal only when their bytes are.
    // Negative, 0 or positive as a is less than, equal to or greater than b.
    static int naturalCompare(std::string_view a, std::string_view b);

  private:
    NodeIndex claimOffRun(std::string_view key, Place& place);
    void insertInTable(const Place& place, NodeIndex node);
    std::size_t findSlot(std::string_view key, std::uint32_t tag) const;
    NodeIndex findInRun(std::string_view key) const;
    void rebuildTable(unsigned bits);

    // The sorted run's node numbers as runs of consecutive numbers: the builder numbers its
    // nodes in the order of their keys, so its whole tree is one range of a few bytes.
    class SortedRun {
      public:
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        NodeIndex back() const {
            const Range& last = ranges_.back();
            return static_cast<NodeIndex>(last.first + (size_ - 1 - last.position));
        }
        NodeIndex at(std::size_t position) const;
        void push_back(NodeIndex node) {
            if (ranges_.empty() || back() + 1 != node) ranges_.push_back(Range{size_, node});
            ++size_;
        }
        void clear(bool keepMemory);
        void trim();
        void swap(SortedRun& other) noexcept;
        std::size_t memoryBytes() const { return ranges_.capacity() * sizeof(Range); }

      private:
        struct Range {
            std::size_t position;  // where in the run the range starts
            NodeIndex first;       // its first node number
        };
        std::vector<Range> ranges_;
        std::size_t size_ = 0;
    };

    KeyReader keyOf_;
    SortedRun run_;  // ascending in natural key order
    // Open addressing with linear probing. A slot holds a node number (low half, 0 = empty)
    // and the top 32 bits of its key's hash (high half), which also choose where the probe
    // starts: a probe compares key bytes only when the hash bits agree, and the table grows
    // without hashing a key again.
    std::vector<std::uint64_t> table_;
    unsigned tableBits_ = 0;
    std::size_t tableCount_ = 0;
};

}  // namespace pelmatic
