/*
 * Loads texts into an XmlDocument and reads them back through nodes, child lists and the last
 * error. Refused texts are judged by reason and position, accepted ones by names, texts and child
 * counts, up to a thousand siblings and a million levels. The same document is loaded repeatedly:
 * malformed text leaves it without a root, a good text replaces the content, and running out of
 * memory keeps what was there.
 */
#include <gtest/gtest.h>

#include <string>

#include "../support/AddressSpaceLimit.h"
#include "xml/XmlDocument.h"

using pelmatic::XmlDocument;
using pelmatic::XmlNode;
using pelmatic::XmlParseError;
namespace test = pelmatic::test;

// An empty reason is found in whatever the parser says, so such a row judges just the position.
// The text is a std::string because two rows hold a NUL: built with an explicit length of 10 or 6,
// they keep the bytes that a plain C string would end at.
struct MalformedCase {
    const char* name;
    std::string text;
    const char* reason;  // a part of the parser's reason
    std::size_t line;
};

class XmlDocumentRejects : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(XmlDocumentRejects, LeavesNoRootAndSaysWhereAndWhy) {
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML("<Previous/>"));
    EXPECT_FALSE(doc.loadXML(GetParam().text));
    EXPECT_FALSE(doc.hasRoot());
    EXPECT_TRUE(doc.documentElement().isNull());
    EXPECT_NE(doc.lastError().reason.find(GetParam().reason), std::string::npos)
        << doc.lastError().reason;
    EXPECT_EQ(doc.lastError().line, GetParam().line);
    EXPECT_GE(doc.lastError().column, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlDocumentRejects,
    ::testing::Values(MalformedCase{"Empty", "", "no root", 1},
                      MalformedCase{"WhitespaceOnly", " \n ", "no root", 2},
                      MalformedCase{"TwoRoots", "<a/>\n<b/>", "more than one root", 2},
                      MalformedCase{"TextAfterRoot", "<a/>\ntrailing", "text outside", 2},
                      MalformedCase{"TextBeforeRoot", "lead<a/>", "", 1},
                      MalformedCase{"NulInside", std::string("<a>x\0y</a>", 10), "NUL", 1},
                      MalformedCase{"NulAfterRoot", std::string("<a/>\n\0", 6), "NUL", 2},
                      MalformedCase{"Mismatched", "<a>\n<b></a>", "", 2},
                      MalformedCase{"Unclosed", "<a><b>", "", 1},
                      MalformedCase{
                          "HtmlPage",
                          "<html><head><title>500</title></head>\n<body><br><p>oops</body></html>",
                          "", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlDocument, NodeNamesAndTextsOfEveryKind) {
    XmlDocument doc;
    ASSERT_TRUE(
        doc.loadXML("<?xml version=\"1.0\"?><R>t1<!--c--><![CDATA[<x>]]><?pi data?>"
                    "<E>a<F>b</F>c</E></R>"));
    const XmlNode root = doc.documentElement();
    EXPECT_EQ(root.NodeName(), "R");
    EXPECT_EQ(root.Text(), "t1<x>abc");  // comments and processing instructions left out

    const auto kids = root.childNodes();
    ASSERT_EQ(kids.length(), 5u);
    // Has as many entries as the length asserted above, without which the loop could read past its
    // end. An instruction's name is its target and its text the data; E gives abc because its text
    // takes in that of F.
    const std::pair<const char*, const char*> expected[] = {{"#text", "t1"},
                                                            {"#comment", "c"},
                                                            {"#cdata-section", "<x>"},
                                                            {"pi", "data"},
                                                            {"E", "abc"}};
    for (std::size_t i = 0; i < kids.length(); ++i) {
        EXPECT_EQ(kids.item(i).NodeName(), expected[i].first) << i;
        EXPECT_EQ(kids.item(i).Text(), expected[i].second) << i;
    }
    // One past the last child gives a null node. Below, F is child 1 of E and holds its text as a
    // node of its own, while a comment has no children.
    EXPECT_TRUE(kids.item(5).isNull());
    EXPECT_EQ(kids.item(4).childNodes().item(1).childNodes().length(), 1u);
    EXPECT_EQ(kids.item(1).childNodes().length(), 0u);
}

// The view gives what Text() gives; only a value of several pieces is put together in scratch.
TEST(XmlDocument, TextViewIsTheTextAndBuildsOnlyWhatHasPieces) {
    XmlDocument doc;
    ASSERT_TRUE(
        doc.loadXML("<R><One>plain</One><Cd><![CDATA[<c>]]></Cd><None/>"
                    "<Mixed>a<![CDATA[b]]><I>c</I></Mixed><!--note--></R>"));
    const auto kids = doc.documentElement().childNodes();
    // Mixed, child 3, is the one value in several pieces: a, then b from CDATA, then c from the
    // element I. The others have one piece or none, so their views must not point into scratch.
    const struct {
        std::size_t child;
        bool built;
    } cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, false}};
    for (const auto& c : cases) {
        std::string scratch = "left over";
        const XmlNode node = kids.item(c.child);
        const std::string_view view = node.textView(scratch);
        EXPECT_EQ(view, node.Text()) << c.child;
        // The addresses are compared after the call because building the text may move the buffer
        // of scratch.
        EXPECT_EQ(view.data() == scratch.data(), c.built) << c.child;
    }
}

TEST(XmlDocument, WhitespaceOnlyTextIsDroppedButOtherTextKeptAsIs) {
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML("<R>\n  <Suite> </Suite>\n  <City>  Town \n</City>\n</R>"));
    const auto kids = doc.documentElement().childNodes();
    ASSERT_EQ(kids.length(), 2u);
    // The blank is all that Suite holds, so no child is left; City keeps its spaces and line feed
    // because letters stand among them.
    EXPECT_EQ(kids.item(0).childNodes().length(), 0u);
    EXPECT_EQ(kids.item(0).Text(), "");
    EXPECT_EQ(kids.item(1).Text(), "  Town \n");
}

TEST(XmlDocument, EntitiesAndLineEndsAreReadAsXmlReadsThem) {
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML("<R>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;\r\nx\ry</R>"));
    // A carriage return with its line feed is one line end and a lone carriage return another, and
    // both are read as a line feed.
    EXPECT_EQ(doc.documentElement().Text(), "&<>\"'AB\nx\ny");
}

TEST(XmlDocument, DeclaredEncodingOfTextIsIgnored) {
    // The text is already decoded; a stale declaration must not make the parser re-decode it.
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML("<?xml version=\"1.0\" encoding=\"UTF-16\"?><R>M\xc3\xbc</R>"));
    EXPECT_EQ(doc.documentElement().Text(), "M\xc3\xbc");
}

TEST(XmlDocument, ItemWalksInAnyOrder) {
    std::string text = "<R>";
    for (int i = 0; i < 1000; ++i) text += "<c>" + std::to_string(i) + "</c>";
    text += "</R>";
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML(text));
    const auto kids = doc.documentElement().childNodes();
    ASSERT_EQ(kids.length(), 1000u);
    // Goes to both ends, takes short steps either way and asks for 0 twice running; each child
    // holds its own index, so a wrong step shows as a wrong number.
    for (std::size_t i : {0u, 999u, 500u, 501u, 499u, 3u, 998u, 0u, 0u, 700u})
        EXPECT_EQ(kids.item(i).Text(), std::to_string(i));
}

TEST(XmlDocument, DeepNestingGivesItsTextWithoutRecursion) {
    constexpr int depth = 1'000'000;
    std::string text;
    // Each level takes 7 bytes, 3 to open and 4 to close, so this covers the 7,000,004 bytes
    // written.
    text.reserve(depth * 7 + 16);
    for (int i = 0; i < depth; ++i) text += "<a>";
    text += "deep";
    for (int i = 0; i < depth; ++i) text += "</a>";
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML(text)) << doc.lastError().reason;
    EXPECT_EQ(doc.documentElement().Text(), "deep");
}

TEST(XmlDocument, ReloadReplacesTheContent) {
    XmlDocument doc;
    EXPECT_FALSE(doc.hasRoot());
    ASSERT_TRUE(doc.loadXML("<First><x/></First>"));
    ASSERT_TRUE(doc.loadXML("<Second/>"));
    EXPECT_EQ(doc.documentElement().NodeName(), "Second");
    EXPECT_EQ(doc.documentElement().childNodes().length(), 0u);
    EXPECT_TRUE(doc.lastError().reason.empty());
}

// A text that does not parse leaves no root; one the parser runs out of memory on leaves the
// previous content whole and says so, never that the text is not XML. The second needs the
// address space of a child process limited, which AddressSanitizer's reservations rule out.
TEST(XmlDocument, RunningOutOfMemoryKeepsThePreviousContent) {
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML("<First><x>kept</x></First>"));
    EXPECT_FALSE(doc.loadXML("<First><x></First>"));
    EXPECT_EQ(doc.lastError().kind, XmlParseError::Kind::NotWellFormed);
    EXPECT_FALSE(doc.hasRoot());

    if (!test::addressSpaceCanBeLimited)
        GTEST_SKIP() << "AddressSanitizer reserves the address space a limit would bound";
    // The failed load above left no root, so the content that is to be kept has to be loaded
    // again.
    ASSERT_TRUE(doc.loadXML("<First><x>kept</x></First>"));
    std::string dense = "<r>";
    // The first callable builds 32,000,007 bytes of text, 8,000,000 elements of 4 bytes and 7 for
    // the root; the second loads it. The outcome comes back as a number, since a gtest failure
    // recorded in a child process would not reach this one.
    const int status = test::inChildWithAddressSpaceLimit(
        64 << 20,
        [&] {
            for (int i = 0; i < 8'000'000; ++i) dense += "<a/>";
            dense += "</r>";
        },
        [&] {
            if (doc.loadXML(dense)) return 1;
            if (doc.lastError().kind != XmlParseError::Kind::OutOfMemory) return 2;
            if (doc.documentElement().Text() != "kept") return 3;
            // Shows that the document can still be loaded after running out of memory; the name is
            // read only if that load succeeded.
            if (!doc.loadXML("<Next/>") || doc.documentElement().NodeName() != "Next") return 4;
            return 0;
        });
    EXPECT_EQ(status, 0) << "1: parsed, 2: not told as out of memory, 3: previous content lost, "
                            "4: the next load failed";
}
