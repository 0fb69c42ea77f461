/*
 * Drives the tree through its public calls: nodes are added under a parent named by number or key,
 * then read back by number, by key or by row among their siblings. Numbers run from 1 in the order
 * of adding, while 0 stands for the level above the root and also for "not found". Each test
 * builds its own tree, so no numbering or keys carry over. An observer that only counts calls lets
 * the batch test tell one reset for many edits from one per edit.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tree/TreeView.h"

using pelmatic::TreeView;
using pelmatic::TreeViewError;

namespace {

struct CountingObserver : pelmatic::TreeViewObserver {
    int aboutToReset = 0, reset = 0, textChanged = 0;
    void treeAboutToReset() override { ++aboutToReset; }
    void treeReset() override { ++reset; }
    void nodeTextChanged(std::uint32_t) override { ++textChanged; }
};

}  // namespace

TEST(TreeView, AddsByIndexOrKeyAndKeepsChildOrder) {
    TreeView tree;
    auto& nodes = tree.Nodes();
    const auto root = nodes.Add();
    EXPECT_EQ(root, 1u);
    EXPECT_EQ(tree.Text(root), "");
    EXPECT_EQ(tree.Key(root), "");
    EXPECT_EQ(nodes.Add(1, TreeView::tvwChild, "a", "A"), 2u);
    EXPECT_EQ(nodes.Add("a", TreeView::tvwChild, "a1", "first"), 3u);
    EXPECT_EQ(nodes.Add(1, TreeView::tvwChild, "b", "B"), 4u);
    EXPECT_EQ(nodes.Add("a", TreeView::tvwChild, "a2", "second"), 5u);
    // An empty key means no key: the root's is empty too, and this is not refused as a duplicate.
    EXPECT_EQ(nodes.Add(2, TreeView::tvwChild, "", "no key"), 6u);
    EXPECT_EQ(nodes.Count(), 6u);

    EXPECT_EQ(tree.childCount(0), 1u);
    EXPECT_EQ(tree.childCount(root), 2u);
    // Rows count from 0 and are separate from node numbers: the root's children are nodes 2 and 4,
    // so row 1 is node 4.
    EXPECT_EQ(tree.child(root, 1), 4u);
    ASSERT_EQ(tree.childCount(2), 3u);
    EXPECT_EQ(tree.Text(tree.child(2, 0)), "first");
    EXPECT_EQ(tree.Text(tree.child(2, 1)), "second");
    EXPECT_EQ(tree.Text(tree.child(2, 2)), "no key");
    // Node 2 has rows 0 to 2; asking for the row past the end gives 0 instead of throwing.
    EXPECT_EQ(tree.child(2, 3), 0u);
    EXPECT_EQ(tree.parent(5), 2u);
    EXPECT_EQ(tree.row(5), 1u);
    EXPECT_EQ(tree.find("a2"), 5u);
    EXPECT_EQ(tree.find("missing"), 0u);
}

TEST(TreeView, RefusedAddsNameTheirFaultAndAddNothing) {
    TreeView tree;
    auto& nodes = tree.Nodes();
    nodes.Add();
    nodes.Add(1, TreeView::tvwChild, "taken", "x");
    const struct {
        // Each lambda has a type of its own, so std::function is what lets them share one array.
        std::function<void()> add;
        const char* mentions;
    } cases[] = {
        {[&] { nodes.Add(1, 2, "k", "t"); }, "relationship 2"},
        {[&] { nodes.Add(1, 0, "k", "t"); }, "relationship 0"},
        {[&] { nodes.Add(9, TreeView::tvwChild, "k", "t"); }, "node number 9"},
        {[&] { nodes.Add(0, TreeView::tvwChild, "k", "t"); }, "node number 0"},
        {[&] { nodes.Add("nope", TreeView::tvwChild, "k", "t"); }, "\"nope\""},
        {[&] { nodes.Add(1, TreeView::tvwChild, "taken", "t"); }, "\"taken\""},
        {[&] { nodes.Add("taken", TreeView::tvwChild, "taken", "t"); }, "\"taken\""},
    };
    for (const auto& c : cases) {
        try {
            c.add();
            ADD_FAILURE() << "accepted: " << c.mentions;
        } catch (const TreeViewError& error) {
            EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos)
                << error.what();
        }
        // A refused add must leave the count at 2, which also means the next case starts from the
        // same two nodes.
        EXPECT_EQ(nodes.Count(), 2u) << c.mentions;
    }
}

TEST(TreeView, ClearStartsNumberingAgainAndForgetsKeys) {
    TreeView tree;
    auto& nodes = tree.Nodes();
    nodes.Add();
    // Key i lands on number i + 2, so "17" is node 19 here; after Clear the same key is free again
    // and gets number 2.
    for (int i = 0; i < 5000; ++i) nodes.Add(1, TreeView::tvwChild, std::to_string(i), "x");
    tree.setTag(1, "root");
    nodes.Clear();
    EXPECT_EQ(nodes.Count(), 0u);
    EXPECT_EQ(tree.childCount(0), 0u);
    EXPECT_EQ(tree.find("17"), 0u);
    EXPECT_EQ(nodes.Add(), 1u);
    // Number 1 is in use again, but the tag "root" belonged to the cleared node and must not show
    // through.
    EXPECT_EQ(tree.Tag(1), "");
    EXPECT_EQ(nodes.Add(1, TreeView::tvwChild, "17", "again"), 2u);
    EXPECT_THROW(tree.Text(3), TreeViewError);
}

TEST(TreeView, ManyKeysStayFindable) {
    TreeView tree;
    auto& nodes = tree.Nodes();
    nodes.Add();
    for (int i = 0; i < 100000; ++i)
        nodes.Add(1, TreeView::tvwChild, std::to_string(i) + " ID", std::to_string(i));
    // Steps of 997 sample the whole range with 101 lookups. The root takes number 1, so "997 ID"
    // is node 999.
    for (int i = 0; i < 100000; i += 997)
        EXPECT_EQ(tree.find(std::to_string(i) + " ID"), static_cast<unsigned>(i + 2));
    EXPECT_EQ(tree.find("100000 ID"), 0u);
}

TEST(TreeView, SortedKeepsTopLevelInAlphabeticalOrder) {
    TreeView tree;
    auto& nodes = tree.Nodes();
    for (const char* label : {"pear", "Apple", "fig"}) tree.setText(nodes.Add(), label);
    const auto labels = [&] {
        std::string all;
        for (std::size_t r = 0; r < tree.childCount(0); ++r)
            all += std::string(tree.Text(tree.child(0, r))) + ",";
        return all;
    };
    EXPECT_EQ(labels(), "pear,Apple,fig,");
    tree.setSorted(true);
    EXPECT_EQ(labels(), "Apple,fig,pear,");
    tree.setText(nodes.Add(), "banana");
    EXPECT_EQ(labels(), "Apple,banana,fig,pear,");
    // Node 1 was "pear" in the last row; the new text moves it to row 0 while its number stays 1.
    // Landing before "Apple" shows that case is ignored, since by character code a capital A comes
    // first.
    tree.setText(1, "aardvark");
    EXPECT_EQ(labels(), "aardvark,Apple,banana,fig,");
    EXPECT_EQ(tree.row(1), 0u);
}

TEST(TreeView, PropertiesAndTagsAreKept) {
    TreeView tree;
    EXPECT_FALSE(tree.Sorted());
    tree.setLabelEdit(TreeView::tvwAutomatic);
    tree.setLineStyle(TreeView::tvwRootLines);
    EXPECT_EQ(tree.LabelEdit(), 0);
    EXPECT_EQ(tree.LineStyle(), 1);
    const auto root = tree.Nodes().Add();
    tree.setTag(root, "RecordSet");
    EXPECT_EQ(tree.Tag(root), "RecordSet");
    EXPECT_EQ(tree.Text(root), "");
}

TEST(TreeView, ObserverHearsOneResetPerBatchAndEachEditOutsideOne) {
    TreeView tree;
    CountingObserver observer;
    tree.setObserver(&observer);
    {
        TreeView::UpdateBatch batch(tree);
        // The inner batch is destroyed first and must stay silent; only the end of the outer one
        // reports the reset.
        TreeView::UpdateBatch nested(tree);
        tree.Nodes().Clear();
        const auto root = tree.Nodes().Add();
        for (int i = 0; i < 100; ++i) tree.Nodes().Add(root, 4, std::to_string(i), "x");
        tree.setText(root, "R");
        EXPECT_EQ(observer.reset, 0);
    }
    EXPECT_EQ(observer.aboutToReset, 1);
    EXPECT_EQ(observer.reset, 1);
    EXPECT_EQ(tree.childCount(1), 100u);

    tree.setText(5, "edited");
    tree.setText(1, "renamed root");  // alone at the top level: nothing moves, no reset
    EXPECT_EQ(observer.textChanged, 2);
    EXPECT_EQ(observer.reset, 1);
    EXPECT_EQ(tree.Text(5), "edited");
    tree.Nodes().Clear();
    EXPECT_EQ(observer.reset, 2);
    EXPECT_EQ(observer.aboutToReset, 2);
}

TEST(TreeView, SharedLabelsReadLikeTheirSource) {
    TreeView tree;
    auto& nodes = tree.Nodes();
    nodes.Add();
    nodes.Add(1, 4, "p", "P");
    const auto first = nodes.Add("p", 4, "c0", "whole text");
    const auto second = nodes.AddSharingLabel("p", "c1", first);
    EXPECT_EQ(tree.Text(second), "whole text");
    // Writing to a node that shares a label changes that node alone; the source keeps its text.
    tree.setText(second, "changed");
    EXPECT_EQ(tree.Text(first), "whole text");
    EXPECT_THROW(nodes.AddSharingLabel("p", "c0", first), TreeViewError);
}
