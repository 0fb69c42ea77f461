/*
 * Checks which node GetNode answers with when asked for a name. One fixed document is parsed
 * afresh for each case and searched for that case's name; only nodes two levels below the root
 * count, and the answer is the text of the last match, or the empty text.
 */
#include <gtest/gtest.h>

#include "tree/ResponseFieldLookup.h"
#include "xml/XmlDocument.h"

using pelmatic::GetNode;
using pelmatic::XmlDocument;

struct LookupCase {
    const char* name;
    const char* sought;
    const char* found;
};

class ResponseFieldLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ResponseFieldLookup, FindsTheLastGrandchildOfThatName) {
    XmlDocument doc;
    ASSERT_TRUE(
        doc.loadXML("<RecordSet><CustomerID>42</CustomerID>"
                    "<Record><AddressErrorCode>AE01</AddressErrorCode><Zip>11111</Zip><Empty/>"
                    "<Deep><AddressStatusCode>inner</AddressStatusCode></Deep></Record>"
                    "<Record><Zip>22222</Zip><zip>lower</zip><!--note--></Record>"
                    "<Only>child text</Only></RecordSet>"));
    EXPECT_EQ(GetNode(doc, GetParam().sought), GetParam().found);
}

// Zip occurs in both records, 11111 then 22222, so the later one is expected. The same rule
// decides "#text": the 42 inside CustomerID is a grandchild too, but the text inside Only comes
// after it. Deep answers with the text of its descendants, though AddressStatusCode itself lies
// one level too low to be found.
INSTANTIATE_TEST_SUITE_P(Cases, ResponseFieldLookup,
                         ::testing::Values(LookupCase{"LastRecordWins", "Zip", "22222"},
                                           LookupCase{"CaseSensitive", "zip", "lower"},
                                           LookupCase{"UnderOneRecord", "AddressErrorCode", "AE01"},
                                           LookupCase{"ChildOfRootDoesNotMatch", "Record", ""},
                                           LookupCase{"RootDoesNotMatch", "RecordSet", ""},
                                           LookupCase{"DeeperDoesNotMatch", "AddressStatusCode",
                                                      ""},
                                           LookupCase{"TextNodes", "#text", "child text"},
                                           LookupCase{"Comment", "#comment", "note"},
                                           LookupCase{"EmptyElement", "Empty", ""},
                                           LookupCase{"GrandchildHoldingElements", "Deep", "inner"},
                                           LookupCase{"Absent", "Nothing", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A document that was never loaded and one whose load failed both answer like an absent name.
TEST(ResponseFieldLookupNoAnswer, GivesTheEmptyText) {
    XmlDocument doc;
    EXPECT_EQ(GetNode(doc, "Zip"), "");
    EXPECT_FALSE(doc.loadXML("not xml"));
    EXPECT_EQ(GetNode(doc, "Zip"), "");
}
