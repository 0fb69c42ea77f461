#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tree/TreeKeyIndex.h"
#include "tree/TreeView.h"

using pelmatic::TreeView;
using pelmatic::TreeViewError;

// Keys in ascending natural order take a fast path, any other order a hash table; whatever the
// order, every key must stay findable and a second use of one must be refused.
struct KeyOrderCase {
    const char* name;
    std::vector<std::string> keys;  // all distinct
};

class TreeKeyOrder : public ::testing::TestWithParam<KeyOrderCase> {};

TEST_P(TreeKeyOrder, EveryKeyIsFoundAndNoneTakenTwice) {
    TreeView tree;
    auto& nodes = tree.Nodes();
    nodes.Add();
    const std::vector<std::string>& keys = GetParam().keys;
    for (const std::string& key : keys) nodes.Add(1, TreeView::tvwChild, key, "label " + key);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(tree.find(keys[i]), i + 2) << keys[i];
        EXPECT_EQ(tree.Key(TreeView::NodeIndex(i + 2)), keys[i]);
        EXPECT_THROW(nodes.Add(1, TreeView::tvwChild, keys[i], "again"), TreeViewError) << keys[i];
        const TreeView::NodeIndex child = nodes.Add(keys[i], TreeView::tvwChild, "", "child");
        EXPECT_EQ(tree.parent(child), i + 2) << keys[i];
    }
    for (const char* absent : {"0", "00", "x", "9 ID", "1 ID1 subID2", ""})
        if (std::find(keys.begin(), keys.end(), absent) == keys.end()) {
            EXPECT_EQ(tree.find(absent), 0u) << absent;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TreeKeyOrder,
    ::testing::Values(
        KeyOrderCase{"AsTheTreeBuilderAddsThem",
                     {"0 ID", "0 ID0 subID", "0 ID0 subID0", "0 ID1 subID", "0 ID9 subID",
                      "0 ID10 subID", "0 ID10 subID10", "1 ID", "10 ID", "10 ID2 subID"}},
        KeyOrderCase{"Descending", {"10", "9", "2", "1", "b", "a"}},
        KeyOrderCase{"LeadingZerosAreOtherKeys", {"1", "01", "001", "2", "02", "10", "010"}},
        KeyOrderCase{"AnEarlierKeyAfterTheRunHasGrown", {"k9", "k10", "k11", "k1", "k100", "k2"}},
        KeyOrderCase{"DigitsAgainstLetters", {"9", "a", "10", "a9", "a10", "a1b", "a1", "Z", "0"}},
        KeyOrderCase{"PrefixesAndLongNumbers",
                     {"a", "a1", "a1 ", "a12345678901234567890", "a12345678901234567891", "a2", "b",
                      "a12345678901234567889"}}),
    [](const auto& info) { return info.param.name; });

TEST(TreeKeyOrder, RebuildInABatchForgetsTheOldKeys) {
    TreeView tree;
    auto& nodes = tree.Nodes();
    for (int round = 0; round < 2; ++round) {
        TreeView::UpdateBatch batch(tree);
        nodes.Clear();
        nodes.Add();
        for (int i = 0; i < 100; ++i) nodes.Add(1, TreeView::tvwChild, std::to_string(i), "x");
        if (round == 0) nodes.Add(1, TreeView::tvwChild, "only in the first", "x");
    }
    EXPECT_EQ(tree.find("only in the first"), 0u);
    EXPECT_EQ(tree.find("99"), 101u);
    EXPECT_EQ(nodes.Count(), 101u);
}

// The index on its own, against a std::map, with enough shuffled keys that its table grows and
// rehashes many times, a rebuild that keeps the memory, and a trim after a smaller rebuild.
namespace {

struct KeyStore {
    std::vector<std::string> keys{""};  // node 0 is no node
    static std::string_view read(const void* owner, pelmatic::TreeKeyIndex::NodeIndex node) {
        return static_cast<const KeyStore*>(owner)->keys[node];
    }
};

// Keys as the response tree writes them ("i ID", "i IDj subID", "i IDj subIDj") and others.
std::vector<std::string> mixedKeys(std::size_t records) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < records; ++i) {
        const std::string one = std::to_string(i) + " ID";
        keys.push_back(one);
        keys.push_back(one + std::to_string(i % 7) + " subID");
        keys.push_back(one + std::to_string(i % 7) + " subID" + std::to_string(i % 7));
        keys.push_back("k" + std::to_string(i * 7919 % 100003));
    }
    return keys;
}

// Inserts keys in order into index and reference; every second key is offered twice.
void insertAll(pelmatic::TreeKeyIndex& index, KeyStore& store,
               std::map<std::string, pelmatic::TreeKeyIndex::NodeIndex>& reference,
               const std::vector<std::string>& keys, std::size_t gapEvery = 0) {
    for (const std::string& key : keys) {
        // A node without a key between keyed ones breaks the run's range of numbers.
        if (gapEvery != 0 && store.keys.size() % gapEvery == 0) store.keys.push_back("");
        for (int attempt = 0; attempt < 2; ++attempt) {
            pelmatic::TreeKeyIndex::Place place;
            const auto taken = index.claim(key, place);
            const auto known = reference.find(key);
            if (known != reference.end()) {
                ASSERT_EQ(taken, known->second) << "refused as taken: " << key;
                break;
            }
            ASSERT_EQ(taken, 0u) << key;
            store.keys.push_back(key);
            const auto node = pelmatic::TreeKeyIndex::NodeIndex(store.keys.size() - 1);
            index.insert(place, node);
            reference.emplace(key, node);
            if (attempt == 0 && node % 2 == 1) continue;
            break;
        }
    }
}

void expectSame(const pelmatic::TreeKeyIndex& index,
                const std::map<std::string, pelmatic::TreeKeyIndex::NodeIndex>& reference) {
    for (const auto& [key, node] : reference) ASSERT_EQ(index.find(key), node) << key;
    for (const char* absent : {"x", "0 ID0", "k", "100003 ID", "k100003"})
        if (!reference.count(absent)) {
            EXPECT_EQ(index.find(absent), 0u) << absent;
        }
}

}  // namespace

TEST(TreeKeyIndex, ShuffledKeysMatchAMapThroughGrowthRebuildAndTrim) {
    std::vector<std::string> keys = mixedKeys(4000);  // 16,000 keys, some repeated
    std::mt19937 random(12);
    std::shuffle(keys.begin(), keys.end(), random);

    KeyStore store;
    pelmatic::TreeKeyIndex index({&store, &KeyStore::read});
    std::map<std::string, pelmatic::TreeKeyIndex::NodeIndex> reference;
    insertAll(index, store, reference, keys);
    ASSERT_GE(reference.size(), 10000u);
    expectSame(index, reference);
    const std::size_t grown = index.memoryBytes();

    // A rebuild keeps the memory; a much smaller one then gives the excess back on trim.
    index.clear(true);
    store.keys.resize(1);
    reference.clear();
    EXPECT_EQ(index.find(keys.front()), 0u);
    keys.resize(300);
    insertAll(index, store, reference, keys);
    EXPECT_EQ(index.memoryBytes(), grown);
    index.trim();
    EXPECT_LT(index.memoryBytes(), grown / 4);
    expectSame(index, reference);

    // In the builder's order every key takes the sorted run, and all are still found.
    index.clear(false);
    store.keys.resize(1);
    reference.clear();
    std::vector<std::string> ordered;
    for (std::size_t i = 0; i < 3000; ++i)
        for (std::size_t j = 0; j < 4; ++j) {
            const std::string one = std::to_string(i) + " ID";
            if (j == 0) ordered.push_back(one);
            ordered.push_back(one + std::to_string(j) + " subID");
            ordered.push_back(one + std::to_string(j) + " subID" + std::to_string(j));
        }
    insertAll(index, store, reference, ordered);
    expectSame(index, reference);
    EXPECT_LE(index.memoryBytes(), 4096u)
        << "the builder's order makes one range, and no key goes to the table";

    // The same with nodes without keys in between: many ranges, every key still found.
    index.clear(false);
    store.keys.resize(1);
    reference.clear();
    insertAll(index, store, reference, ordered, 5);
    expectSame(index, reference);
}

// The comparison takes shortcuts (whole words of a common start, numbers without leading zeros,
// one text the other's start); against the plain token-by-token definition on many short texts
// of digits, zeros, spaces and letters, each shortcut must give the same answer.
namespace {

int plainNaturalOrder(std::string_view a, std::string_view b) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t aEnd = i, bEnd = j;
            while (aEnd < a.size() && digit(a[aEnd])) ++aEnd;
            while (bEnd < b.size() && digit(b[bEnd])) ++bEnd;
            std::size_t aStart = i, bStart = j;
            while (aStart + 1 < aEnd && a[aStart] == '0') ++aStart;
            while (bStart + 1 < bEnd && b[bStart] == '0') ++bStart;
            const std::string_view x = a.substr(aStart, aEnd - aStart);
            const std::string_view y = b.substr(bStart, bEnd - bStart);
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (x != y) return x < y ? -1 : 1;
            if (aEnd - i != bEnd - j) return aEnd - i < bEnd - j ? -1 : 1;
            i = aEnd;
            j = bEnd;
        } else if (a[i] != b[j]) {
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        } else {
            ++i;
            ++j;
        }
    }
    return i < a.size() ? 1 : (j < b.size() ? -1 : 0);
}

int sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

TEST(TreeKeyIndex, NaturalOrderAgreesWithItsDefinition) {
    for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
             {"9 ID", "10 ID"},
             {"1 ID", "1 ID0 subID"},
             {"3 ID11 subID11", "3 ID12 subID"},
             {"3 ID9 subID9", "3 ID10 subID"},
             {"1", "01"},
             {"0", "00"},
             {"a!", "a1"},
             {"a2", "a19"},
             {"x12345678901234567890", "x12345678901234567891"},
             {"same start, 8 bytes on 9", "same start, 8 bytes on 10"}})
        EXPECT_LT(pelmatic::TreeKeyIndex::naturalCompare(a, b), 0) << a << " < " << b;

    std::mt19937 random(7);
    const std::string alphabet = "0019 a!";
    const auto text = [&] {
        std::string out(random() % 12, ' ');
        for (char& c : out) c = alphabet[random() % alphabet.size()];
        return out;
    };
    for (int round = 0; round < 50000; ++round) {
        std::string a = text(), b = text();
        if (round % 3 == 0) b = a + b;  // one the other's start
        if (round % 3 == 1) b = a.substr(0, random() % (a.size() + 1)) + b;  // a common start
        const int order = sign(pelmatic::TreeKeyIndex::naturalCompare(a, b));
        ASSERT_EQ(order, plainNaturalOrder(a, b)) << '"' << a << "\" vs \"" << b << '"';
        ASSERT_EQ(-order, sign(pelmatic::TreeKeyIndex::naturalCompare(b, a)));
    }
}
