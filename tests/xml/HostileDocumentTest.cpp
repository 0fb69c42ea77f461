// Answers built to hurt the client: entity bombs, external entities and DTDs, absurd nesting,
// odd encodings, references to characters XML forbids, stray controls. Each must give the
// right text or a refusal that says why, never a crash, a read of a local file or a value
// silently cut short.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "text/TextDecoder.h"
#include "tree/ResponseFieldLookup.h"
#include "tree/ResponseTree.h"
#include "tree/TreeView.h"
#include "xml/XmlDocument.h"

using pelmatic::XmlDocument;
using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

// Has to stay above externalDtd: globals of one source file are initialized in the order they are
// defined, and externalDtd is built from this one.
const std::string dataDir = PELMATIC_TEST_DATA_DIR;

// A file that is missing or can't be opened gives an empty string, not an error, so callers check
// for emptiness themselves. Binary mode keeps the bytes as they are on disk.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 1 << 20 is 1,048,576 bytes. It is the ceiling on peak memory for the DTD cases, with room for a
// parser's own overhead but none for an expanded entity bomb.
constexpr std::size_t smallMemory = 1 << 20;  // the documents are a few hundred bytes

// Gives the bytes of UTF-16 text, two for each code unit. U+00E9 becomes 00 E9 in big-endian order
// and E9 00 in little-endian. A character beyond U+FFFF is already two units in the input and
// needs no special handling: U+1F600 is D83D DE00.
std::string utf16(std::u16string_view text, bool bigEndian, bool byteOrderMark) {
    std::string bytes;
    // Assigning from a plain literal stops at a zero byte; neither mark contains one, so both
    // bytes arrive.
    if (byteOrderMark) bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

}  // namespace

// --- DTDs: nothing declared is expanded, nothing named is read, memory stays small ---

struct DtdCase {
    // Becomes the last part of the test's name through the generator at the end of the
    // instantiation, so it must be unique in its suite and made of letters, digits and
    // underscores.
    const char* name;
    std::string document;
    bool loads;
    const char* textOrReason;  // the root's text when it loads, a part of the reason otherwise
};

// Holds no state; it ties DtdCase to the parameterized test below.
class HostileDtd : public ::testing::TestWithParam<DtdCase> {};

// One body serves both outcomes. What the load lets a caller see, the root's text or the reason
// for the refusal, goes into one string, which is then searched for content that could have come
// from outside the document.
TEST_P(HostileDtd, NothingIsExpandedOrRead) {
    const DtdCase& c = GetParam();
    // readFile turns a missing data file into an empty string. Without this check, a case that
    // expects a refusal would go on with no document to judge.
    ASSERT_FALSE(c.document.empty());
    const std::string passwd = readFile("/etc/passwd");
    XmlDocument doc;
    // Puts a root in place first, so that hasRoot() being false after a refusal shows that the
    // failed load dropped the earlier document.
    ASSERT_TRUE(doc.loadXML("<Previous/>"));
    EXPECT_EQ(doc.loadXML(c.document), c.loads) << doc.lastError().reason;
    EXPECT_LT(doc.lastLoadPeakBytes(), smallMemory);
    const std::string seen = c.loads ? doc.documentElement().Text() : doc.lastError().reason;
    if (c.loads) {
        EXPECT_EQ(seen, c.textOrReason);
    } else {
        EXPECT_FALSE(doc.hasRoot());
        EXPECT_NE(seen.find(c.textOrReason), std::string::npos) << seen;
    }
    // These searches run for refusals as well as for loaded text: content copied into an error
    // message would be a leak too.
    EXPECT_EQ(seen.find("PELMATIC-DTD-SECRET"), std::string::npos);
    EXPECT_EQ(seen.find("root:"), std::string::npos);
    // Where the file can't be read there is nothing to compare, and find() with an empty string
    // returns 0, not npos, so the check would fail for no reason. The first 16 bytes are enough to
    // recognize the content.
    if (!passwd.empty()) {
        EXPECT_EQ(seen.find(passwd.substr(0, 16)), std::string::npos);
    }
}

const std::string externalDtd = "file://" + dataDir + "/hostile_external.dtd";

// The cases come in contrasts. Declaring general entities without using them loads, while a
// reference to one is refused. Naming an external DTD loads with that DTD ignored, but a reference
// to &secret; under the same DOCTYPE is refused. A parameter entity is refused even though the
// root's text has no reference to it, because %p; stands in the subset itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileDtd,
    ::testing::Values(
        DtdCase{"BillionLaughs", readFile(dataDir + "/hostile_billion_laughs.xml"), false,
                "the entity &lol9;"},
        DtdCase{"BombDeclaredButUnused",
                "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
                "<r><x><y>plain</y></x></r>",
                true, "plain"},
        DtdCase{"ExternalEntityNamingALocalFile",
                readFile(dataDir + "/hostile_external_entity.xml"), false, "the entity &xxe;"},
        DtdCase{"ExternalEntityInAnAttribute",
                "<!DOCTYPE r [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]><r a=\"&xxe;\"/>", false,
                "the entity &xxe;"},
        DtdCase{"ParameterEntityNamingALocalFile",
                "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]><r>kept</r>", false,
                "the entity %p; is declared"},
        DtdCase{"ExternalDtdWithDefaults",
                "<!DOCTYPE RecordSet SYSTEM \"" + externalDtd +
                    "\"><RecordSet><Record><Company>kept</Company></Record></RecordSet>",
                true, "kept"},
        DtdCase{"EntityOfAnExternalDtd",
                "<!DOCTYPE RecordSet SYSTEM \"" + externalDtd +
                    "\"><RecordSet><Record><Company>&secret;</Company></Record></RecordSet>",
                false, "the entity &secret;"},
        DtdCase{
            "PublicDtdOnTheNetwork",
            "<!DOCTYPE r PUBLIC \"-//Hostile//DTD//EN\" \"http://127.0.0.1:9/x.dtd\"><r>kept</r>",
            true, "kept"},
        DtdCase{"DoctypeAlone", "<?xml version=\"1.0\"?>\n<!DOCTYPE r>\n<r>kept</r>", true, "kept"},
        DtdCase{"DoctypeAfterTheRoot", "<r>kept</r><!DOCTYPE r [<!ENTITY e \"x\">]>", false,
                "markup after the root element"},
        DtdCase{"SecondDoctype", "<!DOCTYPE r><!DOCTYPE r><r>kept</r>", false,
                "a name is missing"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Entities that would amplify: refused at the first reference, before any expansion ---

std::string times(std::string_view piece, std::size_t count) {
    // The exact size is reserved up front, so the large inputs are built with a single allocation:
    // times("%d;", 100'000) makes 300,000 bytes. A count of zero gives an empty string.
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Ten levels of ten references each: 10^10 copies of the innermost value, were it expanded.
std::string nestedDeclarations(char marker) {
    // The marker picks the kind of entity in both places where the syntax differs: '%' declares
    // "<!ENTITY % e0 ...>" and refers to it as %e0;, while '&' declares "<!ENTITY e0 ...>" and
    // refers to it as &e0;.
    const std::string percent = marker == '%' ? "% " : "";
    std::string subset = "<!ENTITY " + percent + "e0 \"boom\">";
    // Each value names the level below it ten times. For '&', level 1 adds an e1 made of ten &e0;,
    // worth 10 copies of "boom"; e2 is worth 100, and e9 is worth 10^9 copies, or 4 GB, from a
    // subset of about a kilobyte.
    for (int level = 1; level < 10; ++level)
        subset += "<!ENTITY " + percent + "e" + std::to_string(level) + " \"" +
                  times(std::string(1, marker) + "e" + std::to_string(level - 1) + ";", 10) + "\">";
    // Just the declarations: the caller supplies the DOCTYPE and its brackets, and the reference
    // to e9 that would set the expansion off.
    return subset;
}

// Has no flag for the outcome, unlike DtdCase, since all of these documents must be refused.
struct AmplifyingCase {
    const char* name;
    std::string document;
    const char* reason;  // a part of the reason
};

class AmplifyingEntities : public ::testing::TestWithParam<AmplifyingCase> {};

// Expanded, each document would take gigabytes; refused at its first reference, it takes
// little more than its own size.
TEST_P(AmplifyingEntities, AreRefusedBeforeAnyExpansion) {
    const AmplifyingCase& c = GetParam();
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML("<Previous/>"));
    EXPECT_FALSE(doc.loadXML(c.document));
    // The kind is checked as well as the wording: a refused entity must count as a fault of the
    // document.
    EXPECT_EQ(doc.lastError().kind, pelmatic::XmlParseError::Kind::NotWellFormed);
    EXPECT_FALSE(doc.hasRoot());
    EXPECT_NE(doc.lastError().reason.find(c.reason), std::string::npos) << doc.lastError().reason;
    // The bound grows with the input because the documents range from about a kilobyte to some
    // 400,000 bytes. For one long entity used 100,000 times it comes to 2 * 400,000 + 262,144,
    // about 1.06 MB, against the 10 GB that expansion would take.
    EXPECT_LT(doc.lastLoadPeakBytes(), 2 * c.document.size() + (256 << 10));
}

// Large in itself, so that a single level of references is enough to amplify: 100,000 uses of
// 100,000 bytes make 10^10 bytes.
const std::string longValue(100'000, 'x');

// The reasons differ by where the reference stands. XML allows a parameter entity reference
// between the declarations of an internal subset, so %d; is refused for being declared. Inside an
// entity's value there it is a syntax error, so the nested parameter entities are already
// malformed at e1, before %e9; is reached.
INSTANTIATE_TEST_SUITE_P(
    Shapes, AmplifyingEntities,
    ::testing::Values(AmplifyingCase{"NestedGeneralEntities",
                                     "<!DOCTYPE r [" + nestedDeclarations('&') + "]><r>&e9;</r>",
                                     "&e9; is declared"},
                      AmplifyingCase{
                          "NestedGeneralEntitiesInAnAttribute",
                          "<!DOCTYPE r [" + nestedDeclarations('&') + "]><r a=\"&e9;\"/>",
                          "&e9; is declared"},
                      AmplifyingCase{"NestedGeneralEntitiesInAnAttributeDefault",
                                     "<!DOCTYPE r [" + nestedDeclarations('&') +
                                         "<!ATTLIST r a CDATA \"&e9;\">]><r/>",
                                     "&e9; is declared"},
                      AmplifyingCase{"ParameterEntitiesInTheSubset",
                                     "<!DOCTYPE r [<!ENTITY % d \"<!ENTITY x '" + longValue +
                                         "'>\">" + times("%d;", 100'000) + "]><r/>",
                                     "%d; is declared"},
                      AmplifyingCase{"NestedParameterEntities",
                                     "<!DOCTYPE r [" + nestedDeclarations('%') + "%e9;]><r/>",
                                     "malformed DOCTYPE"},
                      AmplifyingCase{"OneLongEntityUsedManyTimes",
                                     "<!DOCTYPE r [<!ENTITY a \"" + longValue + "\">]><r>" +
                                         times("&a;", 100'000) + "</r>",
                                     "&a; is declared"},
                      AmplifyingCase{"OneLongEntityUsedManyTimesInAnAttribute",
                                     "<!DOCTYPE r [<!ENTITY a \"" + longValue + "\">]><r v=\"" +
                                         times("&a;", 100'000) + "\"/>",
                                     "&a; is declared"}),
    [](const auto& info) { return std::string(info.param.name); });

// A subset of any size is read once, in time linear in it; its distinct names are bounded,
// since the parser's table of names slows down with their square, and past the bound the
// document is refused for them.
TEST(LargeInternalSubset, IsJudgedOnceOrRefusedPastTheBoundOnNames) {
    // 44 bytes repeated 100,000 times, about 4.4 MB, yet with a handful of distinct names. XML
    // permits repeated declarations, the first being the one that binds, so size alone must not
    // cause a refusal.
    const std::string repeated = "<!DOCTYPE r [" +
                                 times("<!ENTITY e \"v\"><!ATTLIST r a CDATA #IMPLIED>", 100'000) +
                                 "]><r>kept</r>";
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML(repeated)) << doc.lastError().reason;
    EXPECT_EQ(doc.documentElement().Text(), "kept");

    // The opposite shape: 400,000 declarations, about 8.3 MB, each with a name of its own.
    std::string distinct = "<!DOCTYPE r [";
    for (int i = 0; i < 400'000; ++i) distinct += "<!ENTITY e" + std::to_string(i) + " \"v\">";
    distinct += "]><r>kept</r>";
    EXPECT_FALSE(doc.loadXML(distinct));
    EXPECT_EQ(doc.lastError().kind, pelmatic::XmlParseError::Kind::NotWellFormed);
    EXPECT_NE(doc.lastError().reason.find("distinct names"), std::string::npos)
        << doc.lastError().reason;
    // The refusal must come early, not after the whole subset has been read. A tenth of the
    // document is about 830,000 bytes, or roughly the first 42,000 declarations.
    EXPECT_LT(doc.lastError().offset, distinct.size() / 10);
}

// --- Nesting far deeper than any answer: the walks are iterative ---

class DeepNesting : public ::testing::TestWithParam<std::size_t> {};

// Puts the nesting below R, C and G, so that the tree, the lookup and the gathering of text all
// have to get past it to reach the word at the bottom.
TEST_P(DeepNesting, UnderAGrandchildTheTreeAndTheLookupStillWork) {
    const std::size_t depth = GetParam();
    std::string text = "<R><C><G>";
    // Each level costs 7 bytes, "<a>" and "</a>"; the 64 cover the 25 bytes of the outer tags and
    // the text. At 10,000,000 levels the document is 70 MB, which is worth allocating once.
    text.reserve(depth * 7 + 64);
    for (std::size_t i = 0; i < depth; ++i) text += "<a>";
    text += "deep";
    for (std::size_t i = 0; i < depth; ++i) text += "</a>";
    text += "</G></C></R>";

    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML(text)) << doc.lastError().reason;
    pelmatic::TreeView tree;
    ASSERT_TRUE(pelmatic::CreateNodes(doc, tree));
    // The count is the same at both depths: R, C, G and one node for G's text. The nested elements
    // get no nodes of their own; their text shows up as "deep" under G.
    EXPECT_EQ(tree.Nodes().Count(), 4u);
    EXPECT_EQ(tree.Text(tree.find("0 ID")), "C");
    EXPECT_EQ(tree.Text(tree.find("0 ID0 subID")), "G");
    EXPECT_EQ(tree.Text(tree.find("0 ID0 subID0")), "deep");
    EXPECT_EQ(pelmatic::GetNode(doc, "G"), "deep");
}

// Depths at which a recursive walk could not survive: at even 16 bytes a call, 10,000,000 calls
// need 160 MB of stack, far more than a thread usually has.
INSTANTIATE_TEST_SUITE_P(Depths, DeepNesting, ::testing::Values(1'000'000, 10'000'000),
                         [](const auto& info) { return std::to_string(info.param); });

// --- Encodings: the bytes go through decoding first, as every answer does ---

struct EncodingCase {
    const char* name;
    // A std::string, since UTF-16 bodies are full of zero bytes, which would end a C string early.
    std::string body;
    const char* contentType;
    bool loads;
    // The text of element b when the document loads, a part of the reason otherwise.
    const char* textOrReason;
};

class EncodedAnswer : public ::testing::TestWithParam<EncodingCase> {};

// Runs the body through decodeResponseBody with its content type and hands the result to loadXML,
// so a case passes only if both steps agree on the bytes.
TEST_P(EncodedAnswer, DecodesThenLoadsOrSaysWhy) {
    const EncodingCase& c = GetParam();
    XmlDocument doc;
    EXPECT_EQ(doc.loadXML(pelmatic::decodeResponseBody(c.body, c.contentType)), c.loads)
        << doc.lastError().reason;
    if (c.loads)
        EXPECT_EQ(pelmatic::GetNode(doc, "b"), c.textOrReason);
    else
        EXPECT_NE(doc.lastError().reason.find(c.textOrReason), std::string::npos)
            << doc.lastError().reason;
}

// The text mixes the three sizes that matter: Latin letters that take two bytes in UTF-8, East
// Asian characters that take three, and U+1F600, which is a surrogate pair in UTF-16 and four
// bytes in UTF-8.
const std::u16string utf16Document =
    u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r><a><b>Gr\u00FC\u00DFe \u6771\u4EAC "
    u"\U0001F600</b></a></r>";
// The same text in UTF-8. The literal is broken after \x9F because the next letter, e, is a hex
// digit and would be read as part of the escape.
const char* const utf16Text =
    "Gr\xC3\xBC\xC3\x9F"
    "e \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80";

// The expected text shows which source of the encoding won. In HeaderOutranksDeclaration the bytes
// C3 A9 are one é as UTF-8 but two characters as windows-1252, so a single é proves that the
// header was followed. The sv suffix in Utf16WithATrailingNul keeps the final zero unit, which a
// plain literal would lose.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodedAnswer,
    ::testing::Values(
        EncodingCase{"Utf16LittleEndianWithBom", utf16(utf16Document, false, true), "text/xml",
                     true, utf16Text},
        EncodingCase{"Utf16BigEndianWithBom", utf16(utf16Document, true, true), "", true,
                     utf16Text},
        EncodingCase{"Utf16LittleEndianWithoutBom", utf16(utf16Document, false, false), "", true,
                     utf16Text},
        EncodingCase{"Utf16BigEndianWithoutBom", utf16(utf16Document, true, false), "", true,
                     utf16Text},
        EncodingCase{"Utf16ByHeaderOnly", utf16(u"<r><a><b>\u00E9t\u00E9</b></a></r>", true, false),
                     "text/xml; charset=utf-16", true, "\xC3\xA9t\xC3\xA9"},
        EncodingCase{"Utf16WithATrailingNul", utf16(u"<r><a><b>x</b></a></r>\0"sv, false, true), "",
                     false, "NUL"},
        EncodingCase{"Latin1ByHeader",
                     "<r><a><b>Gr\xFC\xDF"
                     "e K\xF6ln</b></a></r>",
                     "text/xml; charset=ISO-8859-1", true,
                     "Gr\xC3\xBC\xC3\x9F"
                     "e K\xC3\xB6ln"},
        EncodingCase{"Latin1ByDeclaration",
                     "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><r><a><b>Caf\xE9</b></a></r>",
                     "text/xml", true, "Caf\xC3\xA9"},
        EncodingCase{"Windows1252ByHeader", "<r><a><b>\x80 \x93q\x94</b></a></r>",
                     "text/xml; charset=\"windows-1252\"", true,
                     "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
        EncodingCase{"Windows1252ByDeclaration",
                     "<?xml version='1.0' encoding='windows-1252'?><r><a><b>\x99\x85</b></a></r>",
                     "", true, "\xE2\x84\xA2\xE2\x80\xA6"},
        EncodingCase{
            "HeaderOutranksDeclaration",
            "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r><a><b>\xC3\xA9</b></a></r>",
            "text/xml; charset=utf-8", true, "\xC3\xA9"},
        // The text kept of bytes that do not decode stops where they begin: never a document.
        EncodingCase{"InvalidUtf8IsRefused", "<r><a><b>a\xED\xA0\x80</b></a></r>",
                     "text/xml; charset=utf-8", false, ""},
        EncodingCase{"ControlCharacterInLatin1", "<r><a><b>x\x01</b></a></r>",
                     "text/xml; charset=iso-8859-1", false, "control character U+0001"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- What the parser would let through: each is refused, pointing at the culprit ---

struct RefusedCase {
    const char* name;
    // A std::string, so that a case can hold a zero byte in the middle of its document; such
    // literals need the s suffix.
    std::string document;
    std::string reason;  // a part of the reason
    // Looked up with find(), so its first occurrence in the document has to be the faulty one. For
    // "&nbsp;" in "<r><a>A&nbsp;B</a></r>" that is offset 7.
    std::string at;      // the text where the fault starts
};

class RefusedDocument : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedDocument, LeavesNoRootAndNamesTheFault) {
    const RefusedCase& c = GetParam();
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML("<Previous/>"));
    EXPECT_FALSE(doc.loadXML(c.document));
    EXPECT_FALSE(doc.hasRoot());
    EXPECT_NE(doc.lastError().reason.find(c.reason), std::string::npos) << doc.lastError().reason;
    // Offsets count bytes from zero in the document as passed in. Should a case name text that its
    // document lacks, find() gives npos and the comparison fails instead of passing unnoticed.
    EXPECT_EQ(doc.lastError().offset, c.document.find(c.at)) << doc.lastError().reason;
}

// Some places are less obvious than others. A missing space after DOCTYPE is reported where the
// space should be, at offset 9, while a bad version is reported at the start of its declaration.
// An overlong entity name is shown as '&' and 39 letters followed by "...". The bytes C0 AF are
// '/' written in two bytes where one would do, which UTF-8 forbids.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedDocument,
    ::testing::Values(
        RefusedCase{"UndefinedEntity", "<r><a>A&nbsp;B</a></r>", "the entity &nbsp;", "&nbsp;"},
        RefusedCase{"LongUndefinedEntityIsShownCut", "<r>&" + std::string(500, 'n') + ";</r>",
                    "&" + std::string(39, 'n') + "...", "&"},
        RefusedCase{"BareAmpersand", "<r><a>AT&T</a></r>", "'&' that begins no", "&T"},
        RefusedCase{"NulByReference", "<r><a>before&#0;after</a></r>", "&#0;", "&#0;"},
        RefusedCase{"NulByHexReferenceInAttribute", "<r a='x&#x0;y'/>", "&#x0;", "&#x0;"},
        RefusedCase{"ReferencePastUnicode", "<r>&#x110000;</r>", "&#x110000;", "&#x"},
        RefusedCase{"ReferenceOverflowingAnyInteger", "<r>&#99999999999999999999999;</r>",
                    "does not allow", "&#"},
        RefusedCase{"ReferenceToASurrogate", "<r>&#xD800;</r>", "&#xD800;", "&#"},
        RefusedCase{"ReferenceToAControl", "<r>&#1;</r>", "&#1;", "&#"},
        RefusedCase{"ReferenceToNonCharacter", "<r>&#xFFFE;</r>", "&#xFFFE;", "&#"},
        RefusedCase{"ReferenceWithoutDigits", "<r>&#;</r>", "&#;", "&#"},
        RefusedCase{"ReferenceWithUpperCaseX", "<r>&#X41;</r>", "malformed character reference",
                    "&#"},
        RefusedCase{"ReferenceWithoutSemicolon", "<r>&#65 </r>", "malformed character reference",
                    "&#"},
        RefusedCase{"RawControlInText", "<r>a\x01z</r>", "control character U+0001", "\x01"},
        RefusedCase{"RawControlInComment", "<r><!-- \x0B --></r>", "U+000B", "\x0B"},
        RefusedCase{"RawControlInAttribute", "<r a='\x1F'/>", "U+001F", "\x1F"},
        RefusedCase{"RawNonCharacter", "<r>\xEF\xBF\xBF</r>", "U+FFFF", "\xEF"},
        RefusedCase{"StrayContinuationByte", "<r>\n\x80</r>", "0x80 that is not UTF-8", "\x80"},
        RefusedCase{"CutSequenceAtTheEnd", "<r/>\xC3", "0xC3 that is not UTF-8", "\xC3"},
        RefusedCase{"OverlongSlash", "<r>\xC0\xAF</r>", "0xC0 that is not UTF-8", "\xC0"},
        RefusedCase{"EncodedSurrogate", "<r>\xED\xA0\x80</r>", "0xED that is not UTF-8", "\xED"},
        RefusedCase{"PastUnicode", "<r>\xF4\x90\x80\x80</r>", "0xF4 that is not UTF-8", "\xF4"},
        RefusedCase{"NulAfterACompleteDocument", "<r>whole</r>\0<x/>"s, "NUL", "\0"s},
        RefusedCase{"SecondRootBehindAComment", "<a/><!-- --><b/>", "more than one root", "<b/>"},
        RefusedCase{"TextAfterTheRootByReference", "<a/>&#65;", "text outside", "&#65;"},
        RefusedCase{"CdataAfterTheRoot", "<a/><![CDATA[x]]>", "after the root", "<!"},
        RefusedCase{"NulByReferenceInAnUnusedEntity", "<!DOCTYPE r [<!ENTITY e \"&#0;\">]><r/>",
                    "malformed DOCTYPE", "&#0;"},
        RefusedCase{"NoSpaceAfterDoctype", "<!DOCTYPEr [<!ENTITY e \"v\">]><r/>", "space", "r ["},
        RefusedCase{"VersionWithoutMinorDigits", "<?xml version=\"1.\"?><r/>", "version", "<?xml"},
        RefusedCase{"DeclarationAfterTheRoot", "<a/><?xml version=\"1.0\"?>", "declaration",
                    "<?xml"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Look-alikes that are fine: the checks above must not refuse them ---

struct AcceptedCase {
    const char* name;
    // A C string is enough here, as none of the accepted documents contains a zero byte.
    const char* document;
    const char* text;  // of the root
};

class AcceptedLookAlike : public ::testing::TestWithParam<AcceptedCase> {};

// Stops at a failed load, since without a root there is no text to compare.
TEST_P(AcceptedLookAlike, LoadsWithTheTextAsWritten) {
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML(GetParam().document)) << doc.lastError().reason;
    EXPECT_EQ(doc.documentElement().Text(), GetParam().text);
}

// Each case comes close to something refused above. "&amp;#0;" must yield the text "&#0;" without
// being read again as a reference. The allowed range is tested at its borders: U+D7FF and U+E000
// on either side of the surrogates, U+FFFD just below U+FFFE, and U+10FFFF at the end. Literals
// are split before A and b, which would otherwise extend the hex escape in front of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedLookAlike,
    ::testing::Values(
        AcceptedCase{"EscapedAmpersandBeforeAName", "<r>&amp;nbsp; &amp;#0;</r>", "&nbsp; &#0;"},
        AcceptedCase{"ReferencesInCdataAreText", "<r><![CDATA[&foo; &#0; <!-- ]]></r>",
                     "&foo; &#0; <!-- "},
        AcceptedCase{"ReferencesInCommentsAndPis", "<r>a<!-- &foo; ' --><?p &#0; \" ?>b</r>", "ab"},
        AcceptedCase{"ReferencesAfterTheRootInAComment", "<r>a</r><!-- &foo; -->", "a"},
        AcceptedCase{"QuotesAndAnglesInAttributes",
                     "<r a=\"x>y'\" b='\"&amp;&#65;' c=\"&lt;&quot;\">&lt;&#x3E;</r>", "<>"},
        AcceptedCase{"QuotesAndBangsInText", "<r>\"Hi!\" it's &quot;ok?&quot;</r>",
                     "\"Hi!\" it's \"ok?\""},
        AcceptedCase{"EdgesOfTheAllowedRange",
                     "<r>&#x9;&#10;&#13;&#x20;&#xD7FF;&#xE000;&#xFFFD;"
                     "&#x10000;&#x10FFFF;&#0000065;</r>",
                     "\t\n\r \xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"
                     "A"},
        AcceptedCase{"AllowedRawCharacters", "<r>\t\xC2\x85\xE2\x80\xA8\x7F\xEF\xBF\xBD</r>",
                     "\t\xC2\x85\xE2\x80\xA8\x7F\xEF\xBF\xBD"},
        AcceptedCase{"StylesheetInstruction",
                     "<?xml version=\"1.0\"?><?xml-stylesheet href=\"s\"?>"
                     "<r>a</r>",
                     "a"},
        AcceptedCase{"DoctypeNamedInACommentBefore",
                     "<!-- <!DOCTYPEx --><!DOCTYPE r SYSTEM \"<!DOCTYPEy\"><r>a</r>", "a"},
        AcceptedCase{"NamesOfTheFifthEditionAndWithColons",
                     "<\xE2\x81\xB0 a\xC2\xB7"
                     "b=\"1\"><_:.9/>a</\xE2\x81\xB0>",
                     "a"},
        AcceptedCase{"EntitiesDeclaredButUnused",
                     "<!DOCTYPE r [<!ENTITY e \"&#65;&lt;\">]><r>a</r>", "a"}),
    [](const auto& info) { return std::string(info.param.name); });
