#include "tree/TreeKeyIndex.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace pelmatic {

namespace {

constexpr unsigned initialTableBits = 4;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The first byte at which two words read from memory differ, counted from the lower address.
std::size_t firstDifference(std::uint64_t x, std::uint64_t y) {
    if constexpr (std::endian::native == std::endian::little)
        return std::size_t(std::countr_zero(x ^ y) / 8);
    else
        return std::size_t(std::countl_zero(x ^ y) / 8);
}

std::uint64_t wordAt(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// How many bytes a and b share at their start, compared a word at a time: a key differs from
// the one before late, so most of a comparison is this scan. The last word ends where the
// shorter text ends and may cover bytes already compared, which are equal.
std::size_t commonPrefix(std::string_view a, std::string_view b) {
    const std::size_t shorter = std::min(a.size(), b.size());
    if (shorter < 8) {
        std::size_t i = 0;
        while (i < shorter && a[i] == b[i]) ++i;
        return i;
    }
    for (std::size_t i = 0;; i += 8) {
        const std::size_t at = std::min(i, shorter - 8);
        const auto x = wordAt(a.data() + at);
        const auto y = wordAt(b.data() + at);
        if (x != y) return at + firstDifference(x, y);
        if (at == shorter - 8) return shorter;
    }
}

}  // namespace

int TreeKeyIndex::naturalCompare(std::string_view a, std::string_view b) {
    const std::size_t differ = commonPrefix(a, b);
    // One text is the other's start: the shorter comes first, since going on can only lengthen
    // its last number (a greater one, or the same one written longer) or add to its end.
    if (differ == a.size() || differ == b.size())
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    // If the common start ends inside a run of digits, the comparison starts at the run's start.
    std::size_t i = differ;
    while (i > 0 && isDigit(a[i - 1])) --i;
    const unsigned char x = static_cast<unsigned char>(a[differ]);
    const unsigned char y = static_cast<unsigned char>(b[differ]);
    const bool inNumber = i < differ || (isDigit(a[differ]) && isDigit(b[differ]));
    if (!inNumber) return x < y ? -1 : 1;
    if (a[i] != '0' && b[i] != '0') {
        // Two numbers without leading zeros, alike up to differ: the one with more digits is
        // the greater; of two as long, the first digit that differs, at differ, decides (and
        // when both end there, so does the byte after them).
        std::size_t aEnd = differ, bEnd = differ;
        while (aEnd < a.size() && isDigit(a[aEnd])) ++aEnd;
        while (bEnd < b.size() && isDigit(b[bEnd])) ++bEnd;
        if (aEnd != bEnd) return aEnd < bEnd ? -1 : 1;
        return x < y ? -1 : 1;
    }
    // Leading zeros: compare token by token from the run's start.
    std::size_t j = i;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t aEnd = i, bEnd = j;
            while (aEnd < a.size() && isDigit(a[aEnd])) ++aEnd;
            while (bEnd < b.size() && isDigit(b[bEnd])) ++bEnd;
            std::size_t aStart = i, bStart = j;
            while (aStart + 1 < aEnd && a[aStart] == '0') ++aStart;
            while (bStart + 1 < bEnd && b[bStart] == '0') ++bStart;
            if (aEnd - aStart != bEnd - bStart) return aEnd - aStart < bEnd - bStart ? -1 : 1;
            // Numbers of one length: the first digit that differs decides.
            for (; aStart < aEnd; ++aStart, ++bStart)
                if (a[aStart] != b[bStart]) return a[aStart] < b[bStart] ? -1 : 1;
            if (aEnd - i != bEnd - j) return aEnd - i < bEnd - j ? -1 : 1;
            i = aEnd;
            j = bEnd;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(a[i]);
        const unsigned char d = static_cast<unsigned char>(b[j]);
        if (c != d) return c < d ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

namespace {

std::uint64_t hashKey(std::string_view key) {
    // Eight bytes at a time, each folded in with a multiply, then a final avalanche so that the
    // top bits, which pick the slot, depend on every byte.
    constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ull;
    std::uint64_t hash = key.size() * multiplier;
    const char* at = key.data();
    std::size_t left = key.size();
    for (; left >= 8; at += 8, left -= 8) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        hash = (hash ^ word) * multiplier;
        hash ^= hash >> 32;
    }
    if (left > 0) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, left);
        hash = (hash ^ word) * multiplier;
        hash ^= hash >> 32;
    }
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ull;
    hash ^= hash >> 33;
    return hash;
}

std::uint32_t keyTag(std::string_view key) { return std::uint32_t(hashKey(key) >> 32); }

}  // namespace

TreeKeyIndex::NodeIndex TreeKeyIndex::SortedRun::at(std::size_t position) const {
    const auto after = std::upper_bound(
        ranges_.begin(), ranges_.end(), position,
        [](std::size_t wanted, const Range& range) { return wanted < range.position; });
    const Range& range = *(after - 1);
    return static_cast<NodeIndex>(range.first + (position - range.position));
}

void TreeKeyIndex::SortedRun::clear(bool keepMemory) {
    if (keepMemory)
        ranges_.clear();
    else
        std::vector<Range>().swap(ranges_);
    size_ = 0;
}

void TreeKeyIndex::SortedRun::trim() {
    if (ranges_.capacity() > 4 * ranges_.size() + 4096) ranges_.shrink_to_fit();
}

void TreeKeyIndex::SortedRun::swap(SortedRun& other) noexcept {
    ranges_.swap(other.ranges_);
    std::swap(size_, other.size_);
}

void TreeKeyIndex::swap(TreeKeyIndex& other) noexcept {
    run_.swap(other.run_);
    table_.swap(other.table_);
    std::swap(tableBits_, other.tableBits_);
    std::swap(tableCount_, other.tableCount_);
}

void TreeKeyIndex::clear(bool keepMemory) {
    run_.clear(keepMemory);
    if (keepMemory) {
        std::fill(table_.begin(), table_.end(), 0);
    } else {
        std::vector<std::uint64_t>().swap(table_);
        tableBits_ = 0;
    }
    tableCount_ = 0;
}

void TreeKeyIndex::trim() {
    run_.trim();
    if (tableCount_ == 0) {
        std::vector<std::uint64_t>().swap(table_);
        tableBits_ = 0;
        return;
    }
    unsigned bits = initialTableBits;
    while ((tableCount_ + 1) * 4 > (std::size_t{1} << bits) * 3) ++bits;
    if (tableBits_ > bits + 1) rebuildTable(bits);
}

TreeKeyIndex::NodeIndex TreeKeyIndex::claimOffRun(std::string_view key, Place& place) {
    if (const NodeIndex taken = findInRun(key)) return taken;
    // Linear probing stays short up to three quarters full.
    if (table_.empty())
        rebuildTable(initialTableBits);
    else if ((tableCount_ + 1) * 4 > table_.size() * 3)
        rebuildTable(tableBits_ + 1);
    place.tag = keyTag(key);
    place.slot = findSlot(key, place.tag);
    return static_cast<NodeIndex>(table_[place.slot]);
}

void TreeKeyIndex::insertInTable(const Place& place, NodeIndex node) {
    table_[place.slot] = (std::uint64_t{place.tag} << 32) | node;
    ++tableCount_;
}

TreeKeyIndex::NodeIndex TreeKeyIndex::find(std::string_view key) const {
    if (const NodeIndex inRun = findInRun(key)) return inRun;
    if (tableCount_ == 0) return 0;
    return static_cast<NodeIndex>(table_[findSlot(key, keyTag(key))]);
}

TreeKeyIndex::NodeIndex TreeKeyIndex::findInRun(std::string_view key) const {
    // Bisection over the run's positions for the first key not less than key.
    std::size_t low = 0, high = run_.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (naturalCompare(keyOf_(run_.at(middle)), key) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == run_.size()) return 0;
    const NodeIndex found = run_.at(low);
    return keyOf_(found) == key ? found : 0;
}

std::size_t TreeKeyIndex::findSlot(std::string_view key, std::uint32_t tag) const {
    const std::size_t mask = table_.size() - 1;
    for (std::size_t slot = tag >> (32 - tableBits_);; slot = (slot + 1) & mask) {
        const std::uint64_t entry = table_[slot];
        if (entry == 0) return slot;
        if (static_cast<std::uint32_t>(entry >> 32) == tag &&
            keyOf_(static_cast<NodeIndex>(entry)) == key)
            return slot;
    }
}

void TreeKeyIndex::rebuildTable(unsigned bits) {
    // The old table is read in slot order, which is the order of the hash's top bits, so the
    // new one is written nearly in order too.
    std::vector<std::uint64_t> old(std::size_t{1} << bits, 0);
    old.swap(table_);
    tableBits_ = bits;
    const std::size_t mask = table_.size() - 1;
    for (const std::uint64_t entry : old) {
        if (entry == 0) continue;
        std::size_t slot = static_cast<std::uint32_t>(entry >> 32) >> (32 - tableBits_);
        while (table_[slot] != 0) slot = (slot + 1) & mask;
        table_[slot] = entry;
    }
}

}  // namespace pelmatic
