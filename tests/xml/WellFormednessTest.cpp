// Documents that are not XML must be refused however small the fault, each pointing at it, and
// every well-formed one that uses no entity but the five predefined must load: the grammar of
// the XML declaration, names, tags, attributes, comments, CDATA sections, processing
// instructions, and the DOCTYPE with its internal subset.
#include <gtest/gtest.h>

#include <string>

#include "xml/XmlDocument.h"

using pelmatic::XmlDocument;

namespace {

// One row of the refusal tables. Both reason and at are looked up with find(), so at has to be
// text whose first occurrence is the fault itself. Where the same bytes also stand earlier, the
// row adds what follows them: SecondByteOrderMark looks for the mark together with the root tag,
// which passes over the first mark and gives offset 3.
struct NotXmlCase {
    // Becomes the last part of the test's name, so it must be unique within its suite and made of
    // letters, digits or underscores.
    const char* name;
    std::string document;
    std::string reason;  // a part of the reason
    const char* at;      // the text where the fault starts; null where only the reason is judged
};

class NotWellFormed : public ::testing::TestWithParam<NotXmlCase> {};

// The three suites of refusals share this body. The offset is compared with a position in the
// string given to loadXML, so it counts bytes from zero, a byte order mark included: in
// VersionTwo, 15 bytes come before the 2.0, and 15 is the offset expected.
TEST_P(NotWellFormed, IsRefusedAtTheFault) {
    const NotXmlCase& c = GetParam();
    XmlDocument doc;
    // A root is put in place first, so that hasRoot() being false below shows that the failed load
    // dropped it, not merely that there never was one.
    ASSERT_TRUE(doc.loadXML("<Previous/>"));
    EXPECT_FALSE(doc.loadXML(c.document));
    EXPECT_FALSE(doc.hasRoot());
    EXPECT_NE(doc.lastError().reason.find(c.reason), std::string::npos) << doc.lastError().reason;
    // The Doctype rows leave this null, and std::string::find must not be given a null pointer.
    if (c.at != nullptr)
        EXPECT_EQ(doc.lastError().offset, c.document.find(c.at)) << doc.lastError().reason;
}

// Builds the attribute part of a start tag: a count of 2 gives a0 and a1, both with empty values.
// The space before each lets the result follow a tag name directly, and a count of zero gives an
// empty string. The index keeps the names distinct, so a repeat can come only from what the caller
// adds.
std::string attributes(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=''";
    return text;
}

// The fault is placed at the part that is wrong: the target, the name of a pseudo-attribute or the
// first character of its value. A missing version is placed straight after the target, at offset
// 5, which is why the text looked for in WithoutVersion begins with a space. AfterAComment expects
// offset 10: seven bytes of comment, a line feed and the two that open the declaration come first.
// The lambda names each test after its row instead of its index.
INSTANTIATE_TEST_SUITE_P(
    XmlDeclaration, NotWellFormed,
    ::testing::Values(
        NotXmlCase{"UpperCase", "<?XML version=\"1.0\"?><r/>", "named XML", "XML"},
        NotXmlCase{"NotAtTheStart", " <?xml version=\"1.0\"?><r/>", "named xml", "xml"},
        NotXmlCase{"AfterAComment", "<!---->\n<?xml version=\"1.0\"?><r/>", "declaration", "xml"},
        NotXmlCase{"Empty", "<?xml?><r/>", "does not begin with its version", "?><r/>"},
        NotXmlCase{"WithoutVersion", "<?xml encoding=\"UTF-8\"?><r/>",
                   "does not begin with its version", " encoding"},
        NotXmlCase{"StandaloneBeforeEncoding",
                   "<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><r/>",
                   "in that order", "encoding"},
        NotXmlCase{"NoSpaceBetween", "<?xml version=\"1.0\"encoding=\"UTF-8\"?><r/>",
                   "in that order", "encoding"},
        NotXmlCase{"Unquoted", "<?xml version=1.0?><r/>", "not quoted", "1.0"},
        NotXmlCase{"QuotesMismatched", "<?xml version=\"1.0'?><r/>", "not closed", "1.0"},
        NotXmlCase{"VersionTwo", "<?xml version=\"2.0\"?><r/>", "is not 1.x", "2.0"},
        NotXmlCase{"VersionWithoutMinor", "<?xml version=\"1.\"?><r/>", "is not 1.x", "1."},
        NotXmlCase{"EncodingStartingWithADigit", "<?xml version=\"1.0\" encoding=\"8bit\"?><r/>",
                   "encoding name", "8bit"},
        NotXmlCase{"EncodingWithASpace", "<?xml version=\"1.0\" encoding=\"UTF 8\"?><r/>",
                   "encoding name", "UTF 8"},
        NotXmlCase{"StandaloneMaybe", "<?xml version=\"1.0\" standalone=\"maybe\"?><r/>",
                   "\"yes\" or \"no\"", "maybe"},
        NotXmlCase{"UnknownPseudoAttribute", "<?xml version=\"1.0\" other=\"x\"?><r/>",
                   "in that order", "other"}),
    [](const auto& info) { return std::string(info.param.name); });

// The times and division signs, U+00D7 and U+00F7, lie among the accented Latin letters but are
// not name characters; a combining mark may continue a name but not start one. CDATA sections do
// not nest, so in CdataSectionInsideAnother the first closer ends the section and the second, just
// before the end tag, is the fault. In AttributeGivenTwiceAmongMany the value x tells the repeated
// a7 from the empty one among the 40. A double hyphen is placed at its first hyphen, also where
// three of them end a comment.
INSTANTIATE_TEST_SUITE_P(
    Markup, NotWellFormed,
    ::testing::Values(
        NotXmlCase{"TimesSignInAName", "<r\xC3\x97/>", "neither a name character", "\xC3\x97"},
        NotXmlCase{"DivisionSignInAnAttributeName", "<r a\xC3\xB7=\"1\"/>", "without '='",
                   "\xC3\xB7"},
        NotXmlCase{"NameStartingWithADigit", "<1r/>", "begins no tag", "1r"},
        NotXmlCase{"NameStartingWithACombiningMark", "<r><\xCC\x80/></r>", "begins no tag",
                   "\xCC\x80"},
        NotXmlCase{"EntityNameWithTimesSign", "<r>&a\xC3\x97;</r>", "'&' that begins no", "&"},
        NotXmlCase{"DoubleHyphenInAComment", "<r><!-- a -- b --></r>", "'--'", "-- b"},
        NotXmlCase{"CommentEndingInAHyphen", "<r><!-- a ---></r>", "'--'", "--->"},
        NotXmlCase{"CommentOpenedInAComment", "<r><!-- x<!-- --></r>", "'--'", "-- --"},
        NotXmlCase{"CommentBeforeTheRoot", "<!-- -- --><r/>", "'--'", "-- -->"},
        NotXmlCase{"CdataEndInText", "<r>a]]>b</r>", "']]>' in character data", "]]>"},
        NotXmlCase{"CdataEndInTextAfterAReference", "<r>&amp;]]></r>", "']]>'", "]]>"},
        NotXmlCase{"CdataSectionInsideAnother", "<r><![CDATA[ <![CDATA[ x ]]> ]]></r>", "']]>'",
                   "]]></r>"},
        NotXmlCase{"LessThanInAnAttributeValue", "<r a=\"x<y\"/>", "'<' in an attribute", "<y"},
        NotXmlCase{"LessThanInASingleQuotedValue", "<r a='\"<'/>", "'<' in an attribute", "<'"},
        NotXmlCase{"AttributeGivenTwice", "<r a=\"1\" b=\"2\" a=\"3\"/>", "given twice", "a=\"3\""},
        NotXmlCase{"AttributeGivenTwiceAmongMany", "<r" + attributes(40) + " a7='x'/>",
                   "a7 given twice", "a7='x'"},
        NotXmlCase{"AttributesWithoutSpace", "<r a=\"1\"b=\"2\"/>", "neither a name character",
                   "b="},
        NotXmlCase{"AttributeWithoutValue", "<r a/>", "without '='", "/>"},
        NotXmlCase{"TargetNamedXmlInMixedCase", "<r><?xMl data?></r>", "named xMl", "xMl"},
        NotXmlCase{"TargetNamedXmlAfterTheRoot", "<r/><?xml version=\"1.0\"?>", "declaration",
                   "xml"},
        NotXmlCase{"TargetWithoutASpace", "<r><?pi!?></r>", "not followed by a space", "!?>"},
        NotXmlCase{"InstructionWithoutATarget", "<r><? x?></r>", "without a target", " x?>"},
        NotXmlCase{"BangOpeningNothing", "<r><!- x --></r>", "'<!' that begins no", "<!-"},
        NotXmlCase{"DoctypeInContent", "<r><!DOCTYPE r></r>", "'<!' that begins no", "<!D"},
        NotXmlCase{"TextBeforeTheRoot", "x<r/>", "text outside the root", "x"},
        NotXmlCase{"SecondByteOrderMark", "\xEF\xBB\xBF\xEF\xBB\xBF<r/>", "text outside the root",
                   "\xEF\xBB\xBF<r/>"},
        NotXmlCase{"CdataBeforeTheRoot", "<![CDATA[x]]><r/>", "text outside the root", "x]]>"}),
    [](const auto& info) { return std::string(info.param.name); });

// The internal subset's faults are judged as a whole; where libxml2 places one is its own
// business, so only the reason is checked.
INSTANTIATE_TEST_SUITE_P(
    Doctype, NotWellFormed,
    ::testing::Values(
        NotXmlCase{"SubsetNotClosed", "<!DOCTYPE r [<!ELEMENT r ANY><r/>", "DOCTYPE", nullptr},
        NotXmlCase{"ElementDeclarationNotClosed", "<!DOCTYPE r [<!ELEMENT r EMPTY]><r/>", "DOCTYPE",
                   nullptr},
        NotXmlCase{"ElementDeclarationWithoutContent", "<!DOCTYPE r [<!ELEMENT r>]><r/>", "DOCTYPE",
                   nullptr},
        NotXmlCase{"MixedContentWithoutStar", "<!DOCTYPE r [<!ELEMENT r (#PCDATA|a)>]><r/>",
                   "DOCTYPE", nullptr},
        NotXmlCase{"AttributeWithoutDefault", "<!DOCTYPE r [<!ATTLIST r a CDATA>]><r/>", "DOCTYPE",
                   nullptr},
        NotXmlCase{"AttributeDefaultWithLessThan", "<!DOCTYPE r [<!ATTLIST r a CDATA \"<\">]><r/>",
                   "DOCTYPE", nullptr},
        NotXmlCase{"EntityWithoutValue", "<!DOCTYPE r [<!ENTITY e>]><r/>", "DOCTYPE", nullptr},
        NotXmlCase{"ParameterEntityInsideADeclaration",
                   "<!DOCTYPE r [<!ENTITY % p \"ANY\"><!ELEMENT r %p;>]><r/>", "DOCTYPE", nullptr},
        NotXmlCase{"NotationWithoutIdentifier", "<!DOCTYPE r [<!NOTATION n>]><r/>", "DOCTYPE",
                   nullptr},
        NotXmlCase{"TextInTheSubset", "<!DOCTYPE r [ text ]><r/>", "DOCTYPE", nullptr},
        NotXmlCase{"DoubleHyphenInASubsetComment", "<!DOCTYPE r [<!-- a -- b -->]><r/>", "DOCTYPE",
                   nullptr},
        NotXmlCase{"DeclarationInTheSubset", "<!DOCTYPE r [<?xml version=\"1.0\"?>]><r/>",
                   "DOCTYPE", nullptr},
        NotXmlCase{"PublicIdentifierWithABrace", "<!DOCTYPE r PUBLIC \"{\" \"s\"><r/>", "DOCTYPE",
                   nullptr},
        NotXmlCase{"DoctypeWithoutName", "<!DOCTYPE [<!ELEMENT r ANY>]><r/>", "DOCTYPE", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the accepted documents. The text is compared with all that the root's Text() gives,
// descendants and CDATA sections included, and is empty where the root holds none.
struct XmlCase {
    const char* name;
    std::string document;
    std::string text;  // of the root
};

class WellFormed : public ::testing::TestWithParam<XmlCase> {};

// Loading alone would not show that the markup was read rightly, so the text is compared too: a
// section closed too early or a comment taken for text would change it.
TEST_P(WellFormed, LoadsWithItsText) {
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML(GetParam().document)) << doc.lastError().reason;
    EXPECT_EQ(doc.documentElement().Text(), GetParam().text);
}

// CdataEndSplitAcrossTwoSections puts a CDATA closer into text: the first section holds two
// brackets, the second the greater-than sign, and joined they give all three characters. In
// FifthEditionNames the literal is broken before the b because b is a hex digit and would be read
// as part of the escape in front of it. In InternalSubsetOfEveryKind a comment and an instruction
// both hold a bracket and a greater-than sign, which must not end the subset. The target xmlz
// makes an ordinary instruction, so its version is not judged.
INSTANTIATE_TEST_SUITE_P(
    Cases, WellFormed,
    ::testing::Values(
        XmlCase{"FullDeclaration",
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><r>a</r>", "a"},
        XmlCase{"DeclarationInSingleQuotesWithSpacedEquals",
                "<?xml version = '1.1' encoding = 'ISO-8859-1'\n?><r>a</r>", "a"},
        XmlCase{"ByteOrderMarkBeforeTheDeclaration", "\xEF\xBB\xBF<?xml version=\"1.0\"?><r>a</r>",
                "a"},
        XmlCase{"FifthEditionNames",
                "<\xE2\x81\xB0 a\xC2\xB7"
                "b='1' _:\xC3\x80-.9=''><\xF0\x90\x80\x80\xCC\x80>t"
                "</\xF0\x90\x80\x80\xCC\x80></\xE2\x81\xB0>",
                "t"},
        XmlCase{"CommentsWithSingleHyphens", "<r><!----><!-- a-b - c -->x<!---x--></r>", "x"},
        XmlCase{"BracketsAndGreaterThanInText", "<r>]] > ]>]]</r>", "]] > ]>]]"},
        XmlCase{"CdataEndSplitAcrossTwoSections", "<r><![CDATA[]]]]><![CDATA[>]]></r>", "]]>"},
        XmlCase{"CdataOpenerInACdataSection", "<r><![CDATA[<![CDATA[x]]></r>", "<![CDATA[x"},
        XmlCase{"InstructionThatLooksLikeADeclaration", "<?xmlz version='1.'?><r>t</r>", "t"},
        XmlCase{"TargetsThatOnlyStartWithXml",
                "<?xml-stylesheet href=\"s\"?><r><?xmlfoo x?><?xm?><?pi?></r>", ""},
        XmlCase{"AttributesDifferingInCaseOrPrefix", "<r a=\"1\" A=\"2\" x:a=\"3\"/>", ""},
        XmlCase{"ManyDistinctAttributes", "<r" + attributes(200) + ">t</r>", "t"},
        XmlCase{"GreaterThanAndQuotesInAttributeValues", "<r a='>\"' b=\"'>\"/>", ""},
        XmlCase{"InternalSubsetOfEveryKind",
                "<!DOCTYPE r [\n"
                "  <!ELEMENT r (#PCDATA|b)*> <!ELEMENT b EMPTY> <!ELEMENT c ((b|r)+,b?)>\n"
                "  <!ATTLIST r a CDATA #IMPLIED c (x|y) \"x\" d NOTATION (n) #REQUIRED>\n"
                "  <!ENTITY e \"v&#65;&lt;\"> <!ENTITY u SYSTEM \"u\" NDATA n>\n"
                "  <!ENTITY % p \"<!ELEMENT d ANY>\"> %p;\n"
                "  <!NOTATION n PUBLIC \"-//n//EN\"> <!-- ]> --> <?pi ]>?>\n"
                "]><r>t</r>",
                "t"},
        XmlCase{"InstructionInTheSubsetHoldingACommentOpener",
                "<!DOCTYPE r [<?pi <!-- \"?><!ELEMENT r ANY>]><r>t</r>", "t"},
        // A decoded answer keeps the declaration of the encoding it came in.
        XmlCase{"DoctypeInADocumentDeclaredUtf16",
                "<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE r [<!ENTITY e \"\xC3\xA9\">]>"
                "<r>\xC3\xA9</r>",
                "\xC3\xA9"},
        XmlCase{"SystemLiteralHoldingBrackets", "<!DOCTYPE r SYSTEM \"a]>[b\"><r>t</r>", "t"},
        XmlCase{"DoctypeBetweenComments", "<!-- a --><!DOCTYPE r><!-- b --><r>t</r><!-- c -->",
                "t"}),
    [](const auto& info) { return std::string(info.param.name); });

// One tag with a million attributes: each is checked against the others in about constant
// time, so the repeat at the end is found without comparing every pair.
TEST(WellFormedness, AMillionAttributesAreCheckedForRepeatsInLinearTime) {
    // Comparing every pair would take about 500 billion comparisons, a million times 999,999
    // halved, so a quadratic check would show in the running time.
    constexpr std::size_t count = 1'000'000;
    std::string document = "<r" + attributes(count) + "/>";
    XmlDocument doc;
    // The names a0 to a999999 are distinct and must load, so the refusal below can come only from
    // the attribute added.
    ASSERT_TRUE(doc.loadXML(document)) << doc.lastError().reason;

    // The text ends in the two characters that close an empty tag, so two bytes before its end is
    // right behind the last attribute.
    document.insert(document.size() - 2, " a999999='again'");
    ASSERT_FALSE(doc.loadXML(document));
    EXPECT_NE(doc.lastError().reason.find("a999999 given twice"), std::string::npos)
        << doc.lastError().reason;
    // The value is part of the search because the name alone would find the first a999999, whose
    // value is empty.
    EXPECT_EQ(doc.lastError().offset, document.find("a999999='again'"));
}

}  // namespace
