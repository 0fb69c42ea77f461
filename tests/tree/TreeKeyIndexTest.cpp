#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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
        if (std::find(keys.begin(), keys.end(), absent) == keys.end())
            EXPECT_EQ(tree.find(absent), 0u) << absent;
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
