/*
 * Checks that child lists give the same nodes whether they are walked, jumped about in or counted
 * first, and that names match in full. Each numbered child holds its own index as text, so a
 * misplaced position shows as a wrong number.
 */
#include <gtest/gtest.h>

#include <string>

#include "xml/XmlDocument.h"

using pelmatic::XmlDocument;

// A list is counted only when its length is asked for; a walk that runs until item() returns
// a null node, or jumps about before the length is known, must see the same children.
TEST(XmlNodeList, WalksAndJumpsBeforeTheLengthIsKnown) {
    std::string text = "<R>";
    for (int i = 0; i < 50; ++i) text += "<c>" + std::to_string(i) + "</c>";
    text += "</R>";
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML(text));
    const auto root = doc.documentElement();

    std::size_t walked = 0;
    // The list is made once and kept for the whole walk; item(50) is null and ends it.
    for (auto kids = root.childNodes(); !kids.item(walked).isNull(); ++walked)
        EXPECT_EQ(kids.item(walked).Text(), std::to_string(walked));
    EXPECT_EQ(walked, 50u);

    const auto kids = root.childNodes();
    for (std::size_t i : {3u, 1u, 40u, 49u, 20u, 0u})
        EXPECT_EQ(kids.item(i).Text(), std::to_string(i)) << i;
    EXPECT_TRUE(kids.item(50).isNull());
    EXPECT_TRUE(kids.item(75).isNull());
    EXPECT_EQ(kids.length(), 50u);
    EXPECT_EQ(kids.item(49).Text(), "49");

    // A new list, so that an index far past the end is asked for before any count.
    const auto fresh = root.childNodes();
    EXPECT_TRUE(fresh.item(1000).isNull());
    EXPECT_EQ(fresh.length(), 50u);
    EXPECT_EQ(fresh.item(48).Text(), "48");
    EXPECT_TRUE(root.childNodes().item(0).childNodes().item(1).isNull());
    EXPECT_EQ(root.childNodes().item(0).childNodes().item(0).childNodes().length(), 0u);
}

TEST(XmlNodeList, NamesCompareExactly) {
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML("<R><Zip>1</Zip>t<!--c--><Zip4/></R>"));
    const auto kids = doc.documentElement().childNodes();
    EXPECT_TRUE(kids.item(0).hasName("Zip"));
    for (const char* other : {"Zi", "Zip4", "zip", ""})
        EXPECT_FALSE(kids.item(0).hasName(other)) << other;
    // This name has four characters, the last a NUL, so a comparison that stopped at the NUL would
    // wrongly accept it.
    EXPECT_FALSE(kids.item(0).hasName(std::string_view("Zip\0", 4)));
    EXPECT_TRUE(kids.item(1).hasName("#text"));
    EXPECT_TRUE(kids.item(2).hasName("#comment"));
    EXPECT_FALSE(kids.item(2).hasName(""));
    EXPECT_TRUE(kids.item(3).hasName("Zip4"));
}
