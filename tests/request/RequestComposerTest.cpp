/*
 * Checks the XML text that CreateSendingXML makes from an InputFieldSet. The layout is compared
 * byte for byte with a fixture file, first for empty input and then with the values filled into
 * the fixture's empty elements. Escaping is tested from a table of typed and written values, and a
 * last test parses a composed request and reads the values back through elementText.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "request/RequestComposer.h"
#include "xml/XmlDocument.h"

using pelmatic::CreateSendingXML;
using pelmatic::InputFieldSet;

namespace {

// Opened in binary mode so that line ends reach the byte comparison unchanged. A file that cannot
// be opened gives an empty string, not an error.
std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(PELMATIC_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text of the first element of that name in a parsed request.
std::string elementText(const pelmatic::XmlDocument& doc, std::string_view name) {
    const pelmatic::XmlNode root = doc.documentElement();
    const pelmatic::XmlNodeList top = root.childNodes();
    // A child of the root is compared before its own children, and the search stops at that depth:
    // CustomerID is met directly under the root, City one level lower.
    for (std::size_t i = 0; i < top.length(); ++i) {
        const pelmatic::XmlNode child = top.item(i);
        if (child.NodeName() == name) return child.Text();
        const pelmatic::XmlNodeList fields = child.childNodes();
        for (std::size_t j = 0; j < fields.length(); ++j)
            if (fields.item(j).NodeName() == name) return fields.item(j).Text();
    }
    ADD_FAILURE() << "no element " << name;
    return {};
}

}  // namespace

TEST(RequestComposer, AllEmptyInputsGiveTheFullLayoutByteForByte) {
    const std::string expected = readFixture("request_all_empty.xml");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(CreateSendingXML(InputFieldSet{}), expected);
}

TEST(RequestComposer, EachFieldLandsInItsElementAndNowhereElse) {
    InputFieldSet fields;
    // No fill call below has this value, so the whole-document comparison fails if the address
    // gets into the request.
    fields.endpointUrl = "http://not-in-the-document/";
    fields.customerId = "Enter Your Customer ID Here";
    fields.company = "C1";
    fields.address = "A1";
    fields.address2 = "A2";
    fields.suite = "S1";
    fields.city = "Ci";
    fields.state = "St";
    fields.zip = "Z5";
    fields.plus4 = "P4";
    fields.phone = "Ph";
    fields.fullName = "Fn";
    std::string expected = readFixture("request_all_empty.xml");
    const auto fill = [&](const std::string& element, const std::string& value) {
        // The whole empty pair of tags is searched for, so filling Address cannot hit Address2.
        const std::string empty = "<" + element + "></" + element + ">";
        const auto at = expected.find(empty);
        ASSERT_NE(at, std::string::npos) << element;
        expected.replace(at, empty.size(), "<" + element + ">" + value + "</" + element + ">");
    };
    fill("CustomerID", fields.customerId);
    fill("Company", "C1");
    fill("Address", "A1");
    fill("Address2", "A2");
    fill("Suite", "S1");
    fill("City", "Ci");
    fill("State", "St");
    fill("Zip", "Z5");
    fill("Plus4", "P4");
    fill("Phone", "Ph");
    fill("FullName", "Fn");
    EXPECT_EQ(CreateSendingXML(fields), expected);
    // Two calls with the same fields must agree, so no counter, time or leftover state may enter
    // the text.
    EXPECT_EQ(CreateSendingXML(fields), CreateSendingXML(fields));
}

struct EscapeCase {
    const char* typed;
    const char* written;
};

class RequestEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(RequestEscaping, ValueIsWrittenAsCharacterData) {
    InputFieldSet fields;
    fields.company = GetParam().typed;
    const std::string document = CreateSendingXML(fields);
    EXPECT_NE(document.find(std::string("<Company>") + GetParam().written + "</Company>"),
              std::string::npos)
        << document.substr(0, 160);
    pelmatic::XmlDocument parsed;
    ASSERT_TRUE(parsed.loadXML(document)) << parsed.lastError().reason;
}

// Markup characters are escaped even in text that already looks escaped. Control characters other
// than tab, line feed and carriage return, broken UTF-8 and the noncharacters U+FFFE and U+FFFF
// are dropped with nothing in their place, which is why two spaces meet between "bad" and "byte".
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestEscaping,
    ::testing::Values(EscapeCase{"Smith & <Sons> Ltd", "Smith &amp; &lt;Sons&gt; Ltd"},
                      EscapeCase{"  padded  ", "  padded  "},
                      EscapeCase{"&amp; already", "&amp;amp; already"},
                      EscapeCase{"quote \" and ' stay", "quote \" and ' stay"},
                      EscapeCase{"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
                      EscapeCase{"bell\x07 esc\x1b nul\x01", "bell esc nul"},
                      EscapeCase{"M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x98\x80",
                                 "M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x98\x80"},
                      EscapeCase{"bad \xff\xfe byte \xc3", "bad  byte "},
                      EscapeCase{"overlong \xc0\xaf surrogate \xed\xa0\x80",
                                 "overlong  surrogate "},
                      EscapeCase{"nonchar \xef\xbf\xbe\xef\xbf\xbf end", "nonchar  end"}));

TEST(RequestComposer, ComposedRequestParsesBackToTheTypedValues) {
    InputFieldSet fields;
    fields.customerId = " id <1> ";
    fields.fullName = "A & B";
    // The length 5 is given because the literal holds a NUL, at which the string would otherwise
    // end. Both control characters are dropped and xyz remains.
    fields.city = std::string("x\x02y\0z", 5);
    const std::string document = CreateSendingXML(fields);
    pelmatic::XmlDocument parsed;
    ASSERT_TRUE(parsed.loadXML(document)) << parsed.lastError().reason;
    EXPECT_EQ(elementText(parsed, "CustomerID"), " id <1> ");
    EXPECT_EQ(elementText(parsed, "FullName"), "A & B");
    EXPECT_EQ(elementText(parsed, "City"), "xyz");
    EXPECT_EQ(elementText(parsed, "CustRecNo"), "123456");
}
