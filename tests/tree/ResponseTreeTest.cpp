/*
 * Builds trees from parsed XML and checks their shape, keys, labels and settings. For the table of
 * cases, treeOf parses and builds, and dump turns the result into lines that are compared with the
 * expected text. The other tests hold on to the document and the tree, because they build twice
 * into one tree, change a label, or address nodes by number and key. Nodes are numbered from 1,
 * the root being node 1.
 */
#include <gtest/gtest.h>

#include "tree/ResponseTree.h"
#include "xml/XmlDocument.h"

using pelmatic::CreateNodes;
using pelmatic::TreeView;
using pelmatic::XmlDocument;

namespace {

// The tree as lines of "depth key=label", depth-first.
std::string dump(const TreeView& tree, TreeView::NodeIndex parent = 0, int depth = 0) {
    std::string out;
    // Parent 0 stands above the root, so the default arguments print the root first, at depth 0.
    // The root has no key, which is why each expected text starts with "=".
    for (std::size_t row = 0; row < tree.childCount(parent); ++row) {
        const auto node = tree.child(parent, row);
        out += std::string(depth * 2, ' ') + std::string(tree.Key(node)) + "=" +
               std::string(tree.Text(node)) + "\n";
        out += dump(tree, node, depth + 1);
    }
    return out;
}

// The checks here are EXPECT, not ASSERT, because ASSERT needs a function returning void; after a
// failed load the build is still tried and the dump compared.
std::string treeOf(const std::string& xml) {
    XmlDocument doc;
    EXPECT_TRUE(doc.loadXML(xml)) << doc.lastError().reason;
    TreeView tree;
    EXPECT_TRUE(CreateNodes(doc, tree));
    return dump(tree);
}

}  // namespace

struct TreeCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    const char* xml;
    const char* tree;
};

class ResponseTreeShape : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ResponseTreeShape, KeysLabelsAndLevels) {
    EXPECT_EQ(treeOf(GetParam().xml), GetParam().tree);
}

// Keys carry zero-based child positions: "1 ID0 subID" is the first child of the root's second
// child, and "1 ID0 subID0" the single node below it that holds its text. In MixedContent, M has
// the children "one", E and "three"; both text children are labelled with M's whole text,
// "onetwothree", while E keeps its name and gets "two" below it. Nodes without text, such as D or
// the empty comment, get no third level.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseTreeShape,
    ::testing::Values(
        TreeCase{"TwoChildren", "<R><A>t</A><B><C>u</C><D/></B></R>",
                 "=R\n"
                 "  0 ID=A\n"
                 "    0 ID0 subID=t\n"
                 "  1 ID=B\n"
                 "    1 ID0 subID=C\n"
                 "      1 ID0 subID0=u\n"
                 "    1 ID1 subID=D\n"},
        TreeCase{"RootAlone", "<R/>", "=R\n"},
        TreeCase{"ChildWithoutChildren", "<R><Empty/><Blank> </Blank></R>",
                 "=R\n  0 ID=Empty\n  1 ID=Blank\n"},
        TreeCase{"MixedContent", "<R><M>one<E>two</E>three</M></R>",
                 "=R\n"
                 "  0 ID=M\n"
                 "    0 ID0 subID=onetwothree\n"
                 "    0 ID1 subID=E\n"
                 "      0 ID1 subID1=two\n"
                 "    0 ID2 subID=onetwothree\n"},
        TreeCase{"CommentAndCdata", "<R><A><!--note--><![CDATA[<raw>]]><!----></A></R>",
                 "=R\n"
                 "  0 ID=A\n"
                 "    0 ID0 subID=#comment\n"
                 "      0 ID0 subID0=note\n"
                 "    0 ID1 subID=#cdata-section\n"
                 "      0 ID1 subID1=<raw>\n"
                 "    0 ID2 subID=#comment\n"},
        TreeCase{"DeeperLevelsFoldIntoText", "<R><A><B><C>x</C><D><E>y</E></D></B></A></R>",
                 "=R\n  0 ID=A\n    0 ID0 subID=B\n      0 ID0 subID0=xy\n"},
        TreeCase{"TextAndProcessingInstructionAtLevelOne", "<R>top<?p v?></R>",
                 "=R\n  0 ID=#text\n  1 ID=p\n"},
        TreeCase{"KeysOfLargerIndexes",
                 "<R><a/><a/><a/><a/><a/><a/><a/><a/><a/><a/><a/><a/>"
                 "<L><x/><x/><x/><x/><x/><x/><x/><x/><x/><x/><x/><x>z</x></L></R>",
                 "=R\n  0 ID=a\n  1 ID=a\n  2 ID=a\n  3 ID=a\n  4 ID=a\n  5 ID=a\n  6 ID=a\n"
                 "  7 ID=a\n  8 ID=a\n  9 ID=a\n  10 ID=a\n  11 ID=a\n  12 ID=L\n"
                 "    12 ID0 subID=x\n    12 ID1 subID=x\n    12 ID2 subID=x\n"
                 "    12 ID3 subID=x\n    12 ID4 subID=x\n    12 ID5 subID=x\n"
                 "    12 ID6 subID=x\n    12 ID7 subID=x\n    12 ID8 subID=x\n"
                 "    12 ID9 subID=x\n    12 ID10 subID=x\n    12 ID11 subID=x\n"
                 "      12 ID11 subID11=z\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResponseTree, RootCarriesItsNameAsTagAndTheTreeItsSettings) {
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML("<RecordSet><Record><Zip>12345</Zip></Record></RecordSet>"));
    TreeView tree;
    ASSERT_TRUE(CreateNodes(doc, tree));
    EXPECT_EQ(tree.Tag(1), "RecordSet");
    EXPECT_EQ(tree.Tag(2), "");
    EXPECT_TRUE(tree.Sorted());
    EXPECT_EQ(tree.LabelEdit(), TreeView::tvwAutomatic);
    EXPECT_EQ(tree.LineStyle(), TreeView::tvwRootLines);
    // The root, Record, Zip and the text 12345 make four.
    EXPECT_EQ(tree.Nodes().Count(), 4u);
}

TEST(ResponseTree, RebuildReplacesThePreviousTreeAndNoRootLeavesItAlone) {
    XmlDocument doc;
    TreeView tree;
    ASSERT_TRUE(doc.loadXML("<First><a>1</a><b>2</b></First>"));
    ASSERT_TRUE(CreateNodes(doc, tree));
    ASSERT_TRUE(doc.loadXML("<Second><c/></Second>"));
    ASSERT_TRUE(CreateNodes(doc, tree));
    EXPECT_EQ(dump(tree), "=Second\n  0 ID=c\n");

    // The failed load leaves the document without a root, not with the earlier one. CreateNodes
    // then returns false and the tree still shows Second and c, two nodes.
    EXPECT_FALSE(doc.loadXML("<html><body>Error"));
    EXPECT_FALSE(CreateNodes(doc, tree));
    EXPECT_EQ(dump(tree), "=Second\n  0 ID=c\n");
    XmlDocument neverLoaded;
    EXPECT_FALSE(CreateNodes(neverLoaded, tree));
    EXPECT_EQ(tree.Nodes().Count(), 2u);
}

TEST(ResponseTree, ManyTextChildrenShareOneCopyOfTheWholeText) {
    // Mixed content with many text children would otherwise store the whole text once for
    // each of them.
    std::string xml = "<R><M>";
    for (int i = 0; i < 20000; ++i) xml += "0123456789<b/>";
    xml += "</M></R>";
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML(xml));
    TreeView tree;
    ASSERT_TRUE(CreateNodes(doc, tree));
    // Node 2 is M. Its 20000 texts and 20000 b elements alternate, so even rows are texts and
    // 39998 is the last of them; its label is all the text, 20000 times 10 characters.
    EXPECT_EQ(tree.childCount(2), 40000u);
    EXPECT_EQ(tree.Text(tree.child(2, 39998)).size(), 200000u);
}

TEST(ResponseTree, RecordsShareTheirFieldNamesAndAnEditStaysWithItsNode) {
    // The records' field names are stored once, for records in the layout of the first (one
    // out of it does not break the sharing of the others), and a label edited in place
    // changes that node alone.
    XmlDocument doc;
    ASSERT_TRUE(
        doc.loadXML("<R><Rec><City>A</City><Zip>1</Zip></Rec>"
                    "<Rec><Zip>2</Zip><City>B</City></Rec>"
                    "<Rec><City>C</City><Zip>3</Zip></Rec></R>"));
    TreeView tree;
    ASSERT_TRUE(CreateNodes(doc, tree));
    const auto field = [&](const char* key) { return tree.find(key); };
    // Records 0 and 2 have the same layout and share the label City; record 1 has its fields
    // swapped.
    EXPECT_EQ(tree.labelIdentity(field("0 ID0 subID")), tree.labelIdentity(field("2 ID0 subID")));
    EXPECT_EQ(tree.labelIdentity(tree.find("0 ID")), tree.labelIdentity(tree.find("2 ID")));
    EXPECT_EQ(tree.Text(field("1 ID0 subID")), "Zip");
    EXPECT_EQ(tree.Text(field("1 ID1 subID")), "City");
    // This label is shared with record 2, which must still read City afterwards.
    tree.setText(field("0 ID0 subID"), "Town");
    EXPECT_EQ(tree.Text(field("0 ID0 subID")), "Town");
    EXPECT_EQ(tree.Text(field("1 ID1 subID")), "City");
    EXPECT_EQ(tree.Text(field("2 ID0 subID")), "City");
    EXPECT_EQ(tree.Text(tree.find("1 ID")), "Rec");
}

TEST(ResponseTree, EveryKeyOfABuiltTreeIsFoundAndCannotBeTakenAgain) {
    // The builder's keys skip the key index's comparisons, on the promise that each is greater
    // than the one before: numbers of one and two digits at both levels, texts that become
    // level-three nodes, shared whole texts and empty elements test that promise.
    std::string xml = "<R>";
    for (int i = 0; i < 12; ++i) {
        xml += "<Record>";
        // The test for E comes first, so records 4 and 9 end in an empty element instead of mixed
        // content.
        for (int j = 0; j < 12; ++j)
            xml += (i + j) % 5 == 0 ? "<E/>"
                   : j == 11        ? "mixed<m>in</m>text"
                                    : "<F>" + std::to_string(i * j) + "</F>";
        xml += "</Record>";
    }
    xml += "</R>";
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML(xml));
    TreeView tree;
    ASSERT_TRUE(CreateNodes(doc, tree));
    const std::size_t count = tree.Nodes().Count();
    // The count is 292: the root, 12 records, 164 nodes below them (each of the ten mixed endings
    // gives three) and 115 texts at level three.
    ASSERT_GT(count, 12u * 12u * 2u);
    // Starts at 2 because the root has no key to look up.
    for (TreeView::NodeIndex node = 2; node <= count; ++node) {
        const std::string key(tree.Key(node));
        ASSERT_EQ(tree.find(key), node) << key;
        EXPECT_THROW(tree.Nodes().Add(1, TreeView::tvwChild, key, "again"), pelmatic::TreeViewError)
            << key;
    }
    // Keys of other forms, before and after the builder's, still join the index.
    for (const char* other : {"0", "5 ID5 subID5 more", "11 ID99", "12 ID", "zz"}) {
        const TreeView::NodeIndex added = tree.Nodes().Add(1, TreeView::tvwChild, other, "x");
        EXPECT_EQ(tree.find(other), added) << other;
    }
}
