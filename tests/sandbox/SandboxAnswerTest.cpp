// The sandbox's answers, without HTTP: the record layout of the answer, the format checks as a
// table, and the refusals of what is not the request layout.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "request/RequestComposer.h"
#include "sandbox/FullNameSplit.h"
#include "sandbox/SandboxAnswer.h"
#include "xml/XmlDocument.h"

namespace pelmatic::sandbox {
namespace {

// Handed to each answerVerification call and expected back in the four database-date elements, so
// the tests do not depend on the clock.
constexpr const char* date = "2026-01-31";

// The answer's record, read with the project's own XML document.
struct ReadAnswer {
    std::string root;
    std::vector<std::string> parts;  // the root's children's names
    std::string customerId;
    // Kept as pairs in document order, not in a map, so that a test can compare the position of an
    // element and a repeated name stays visible.
    std::vector<std::pair<std::string, std::string>> record;

    // Gives the first match. A missing element is reported as a failure before the empty string is
    // returned; without that, a case that expects an empty PhoneAreaCode would pass when the
    // element is gone.
    std::string operator[](const std::string& name) const {
        for (const auto& [element, text] : record)
            if (element == name) return text;
        ADD_FAILURE() << "no " << name << " in the answer";
        return {};
    }
};

ReadAnswer readAnswer(const std::string& body) {
    XmlDocument document;
    // ASSERT needs a function that returns void, so it cannot be used here. A document without a
    // root is caught by the null check below and gives an empty ReadAnswer.
    EXPECT_TRUE(document.loadXML(body)) << body;
    ReadAnswer answer;
    const XmlNode root = document.documentElement();
    if (root.isNull()) return answer;
    answer.root = root.NodeName();
    // The loop has no count and ends at the first null item, so it relies on item giving a null
    // node past the last child.
    for (std::size_t i = 0; !root.childNodes().item(i).isNull(); ++i) {
        const XmlNode part = root.childNodes().item(i);
        answer.parts.emplace_back(part.NodeName());
        if (part.hasName("CustomerID")) answer.customerId = part.Text();
        if (!part.hasName("Record")) continue;
        const XmlNodeList elements = part.childNodes();
        for (std::size_t j = 0; !elements.item(j).isNull(); ++j)
            answer.record.emplace_back(elements.item(j).NodeName(), elements.item(j).Text());
    }
    return answer;
}

// The values pass the format checks and also test the echo: the company has markup characters and
// non-ASCII letters, and the address has outer spaces that must come back untouched.
InputFieldSet goodRecord() {
    InputFieldSet fields;
    fields.customerId = "C-42";
    fields.phone = "(217) 555-0142";
    fields.fullName = "Dr. Jane Q. Public Jr.";
    fields.company = "Müller & Söhne <GmbH>";
    fields.address = "  12 Main Street ";
    fields.address2 = "Building 3";
    fields.suite = "Suite 100";
    fields.city = "Springfield";
    fields.state = "IL";
    fields.zip = "62701";
    fields.plus4 = "1234";
    return fields;
}

TEST(SandboxAnswer, EchoesTheRecordInTheRequestLayout) {
    const InputFieldSet fields = goodRecord();
    const SandboxReply reply = answerVerification(CreateSendingXML(fields), date);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const ReadAnswer answer = readAnswer(reply.body);

    EXPECT_EQ(answer.root, "RecordSet");
    EXPECT_EQ(answer.parts, (std::vector<std::string>{"CustomerID", "Record"}));
    EXPECT_EQ(answer.customerId, "C-42");
    const auto layout = recordLayout();
    // Must stop the test on a mismatch, because the loop below indexes the record by the layout's
    // positions.
    ASSERT_EQ(answer.record.size(), layout.size());
    for (std::size_t i = 0; i < layout.size(); ++i) {
        EXPECT_EQ(answer.record[i].first, layout[i].name) << "element " << i + 1;
        // Elements with Field content name their source through a pointer to member, so each is
        // compared with the input it came from, and a field added to the layout is checked without
        // a change here. Several of the other elements are checked by name after the loop.
        if (layout[i].content == RecordContent::Field) {
            EXPECT_EQ(answer.record[i].second, fields.*layout[i].field) << layout[i].name;
        }
    }
    EXPECT_EQ(answer["CustRecNo"], fixedRecordNumber());
    EXPECT_EQ(answer["Urbanization"], "");
    for (const char* dated :
         {"AddressDatabaseDate", "GeocodeDatabaseDate", "PhoneDatabaseDate", "NameDatabaseDate"})
        EXPECT_EQ(answer[dated], date) << dated;
    // Every answer says that nothing was verified; a result the checks leave alone keeps the
    // request's one space.
    EXPECT_EQ(answer["AddressErrorString"].rfind(notVerifiedNotice, 0), 0u);
    EXPECT_NE(reply.body.find("<Latitude> </Latitude>"), std::string::npos);
    EXPECT_NE(reply.body.find("<Company>Müller &amp; Söhne &lt;GmbH&gt;</Company>"),
              std::string::npos);
}

TEST(SandboxAnswer, FormatChecksFillTheResultFields) {
    using Fields = std::map<std::string, std::string>;
    // One change to goodRecord and the elements it must affect. Just the listed elements are
    // compared, so a case says nothing about the rest of the answer.
    struct Case {
        const char* what;
        void (*change)(InputFieldSet&);
        Fields expected;
    };
    const Fields addressOk{{"AddressStatusCode", "FormatOK"}, {"AddressErrorCode", "0"}};
    // Address faults rank in this order: 1 city, 2 state, 3 ZIP, 4 ZIP+4. With an empty city and
    // the ZIP "1" together, the code is therefore 1, not 3. A city of blanks counts as missing,
    // while spaces around a good ZIP do no harm. A phone needs ten digits: (217) 555-0142 splits
    // into 217, 555 and 0142, seven or eleven digits give code 2 with the parts left empty, and an
    // empty phone gives code 1.
    const Case cases[] = {
        {"a good record",
         [](InputFieldSet&) {},
         {{"AddressStatusCode", "FormatOK"},
          {"AddressErrorCode", "0"},
          {"PhoneStatusCode", "FormatOK"},
          {"PhoneErrorCode", "0"},
          {"PhoneAreaCode", "217"},
          {"PhonePrefix", "555"},
          {"PhoneSuffix", "0142"},
          {"NamePrefix", "Dr."},
          {"FirstName", "Jane"},
          {"MiddleName", "Q."},
          {"LastName", "Public"},
          {"NameSuffix", "Jr."},
          {"Gender", "U"},
          {"NameStatusCode", "FormatOK"}}},
        {"no ZIP+4, spaces around the ZIP",
         [](InputFieldSet& f) { f.plus4 = "", f.zip = " 62701 "; }, addressOk},
        {"no city",
         [](InputFieldSet& f) { f.city = "  "; },
         {{"AddressStatusCode", "FormatError"}, {"AddressErrorCode", "1"}}},
        {"a state of three letters",
         [](InputFieldSet& f) { f.state = "Ill"; },
         {{"AddressStatusCode", "FormatError"}, {"AddressErrorCode", "2"}}},
        {"a state with a digit",
         [](InputFieldSet& f) { f.state = "I1"; },
         {{"AddressErrorCode", "2"}}},
        {"a ZIP of four digits",
         [](InputFieldSet& f) { f.zip = "6270"; },
         {{"AddressStatusCode", "FormatError"}, {"AddressErrorCode", "3"}}},
        {"a ZIP with a letter",
         [](InputFieldSet& f) { f.zip = "62a01"; },
         {{"AddressErrorCode", "3"}}},
        {"a ZIP+4 of two digits",
         [](InputFieldSet& f) { f.plus4 = "12"; },
         {{"AddressStatusCode", "FormatError"}, {"AddressErrorCode", "4"}}},
        {"several faults: the first one's code",
         [](InputFieldSet& f) { f.city = "", f.zip = "1"; },
         {{"AddressErrorCode", "1"}}},
        {"ten digits without separators",
         [](InputFieldSet& f) { f.phone = "2175550142"; },
         {{"PhoneErrorCode", "0"}, {"PhoneAreaCode", "217"}, {"PhoneSuffix", "0142"}}},
        {"seven digits",
         [](InputFieldSet& f) { f.phone = "555-0142"; },
         {{"PhoneStatusCode", "FormatError"},
          {"PhoneErrorCode", "2"},
          {"PhoneAreaCode", ""},
          {"PhonePrefix", ""},
          {"PhoneSuffix", ""}}},
        {"ten digits and an extension",
         [](InputFieldSet& f) { f.phone = "217 555 0142 x9"; },
         {{"PhoneErrorCode", "2"}, {"PhoneAreaCode", ""}}},
        {"no phone",
         [](InputFieldSet& f) { f.phone = ""; },
         {{"PhoneStatusCode", "FormatError"}, {"PhoneErrorCode", "1"}}},
        {"no name",
         [](InputFieldSet& f) { f.fullName = ""; },
         {{"NameStatusCode", "FormatError"}, {"FirstName", ""}, {"LastName", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InputFieldSet fields = goodRecord();
        c.change(fields);
        const SandboxReply reply = answerVerification(CreateSendingXML(fields), date);
        ASSERT_EQ(reply.status, 200) << reply.body;
        const ReadAnswer answer = readAnswer(reply.body);
        for (const auto& [name, value] : c.expected) EXPECT_EQ(answer[name], value) << name;
        // The string names the fault after the notice (or says the formats are right).
        const std::string string = answer["AddressErrorString"];
        // rfind from position 0 can match at the start alone, so this is a prefix test. The next
        // line asks for more than ten further characters, which the bare notice could not satisfy.
        EXPECT_EQ(string.rfind(notVerifiedNotice, 0), 0u);
        EXPECT_GT(string.size(), notVerifiedNotice.size() + 10);
    }
}

TEST(SandboxAnswer, RefusesWhatIsNotTheRequestLayout) {
    const std::string good = CreateSendingXML(goodRecord());
    // Works on a copy of the good request and changes the first occurrence only. Turning RecordSet
    // into RecordList thus alters one tag of the pair, and the body is no longer well-formed. If
    // the text is not found, the body comes back unchanged, because replace at npos would throw.
    const auto replaced = [&](const std::string& what, const std::string& with) {
        std::string body = good;
        const auto at = body.find(what);
        EXPECT_NE(at, std::string::npos) << what;
        return at == std::string::npos ? body : body.replace(at, what.size(), with);
    };
    struct Case {
        const char* what;
        std::string body;
        const char* code;
    };
    // NotWellFormed is expected for empty or broken XML, bad UTF-8 and a declared entity.
    // NotTheRecordLayout is for bodies that parse but differ from the layout in the names, case,
    // order, number or nesting of elements. A wrong root can thus give either code, depending on
    // whether its tags match.
    const Case cases[] = {
        {"an empty body", "", "NotWellFormed"},
        {"an unclosed root", "<?xml version=\"1.0\"?><RecordSet>", "NotWellFormed"},
        {"bytes that are not UTF-8",
         replaced("Springfield",
                  "Spr\xff"
                  "ngfield"),
         "NotWellFormed"},
        {"an entity the document declares",
         "<?xml version=\"1.0\"?><!DOCTYPE RecordSet [<!ENTITY a \"aaaa\">]><RecordSet>&a;"
         "</RecordSet>",
         "NotWellFormed"},
        {"another root", replaced("RecordSet>", "RecordList>"), "NotWellFormed"},
        {"another root, closed", "<?xml version=\"1.0\"?><Records/>", "NotTheRecordLayout"},
        {"no CustomerID", replaced("<CustomerID>C-42</CustomerID>", ""), "NotTheRecordLayout"},
        {"no Record", "<RecordSet><CustomerID>C</CustomerID></RecordSet>", "NotTheRecordLayout"},
        {"an element missing", replaced("<Suite>Suite 100</Suite>", ""), "NotTheRecordLayout"},
        {"two elements swapped",
         replaced("<City>Springfield</City><State>IL</State>",
                  "<State>IL</State><City>Springfield</City>"),
         "NotTheRecordLayout"},
        {"a name in another case", replaced("<Plus4>1234</Plus4>", "<PLUS4>1234</PLUS4>"),
         "NotTheRecordLayout"},
        {"an element too many", replaced("</Record>", "<Extra> </Extra></Record>"),
         "NotTheRecordLayout"},
        {"something after Record", replaced("</Record>", "</Record><Record/>"),
         "NotTheRecordLayout"},
        {"an element inside a field", replaced("<Zip>62701</Zip>", "<Zip><b>62701</b></Zip>"),
         "NotTheRecordLayout"},
        {"an element inside CustomerID", replaced("C-42", "<i>C-42</i>"), "NotTheRecordLayout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SandboxReply reply = answerVerification(c.body, date);
        EXPECT_EQ(reply.status, 400);
        XmlDocument document;
        // A refusal is itself XML: the root is Error, its first child holds the code from the
        // table and its second a text that must not be empty.
        ASSERT_TRUE(document.loadXML(reply.body)) << reply.body;
        const XmlNode root = document.documentElement();
        EXPECT_EQ(root.NodeName(), "Error");
        EXPECT_EQ(root.childNodes().item(0).Text(), c.code) << reply.body;
        EXPECT_FALSE(root.childNodes().item(1).Text().empty());
    }
}

// Whatever a client sends, the answer is 200 with the record layout or 400 with an error
// document, and always well-formed: requests cut short, with bytes changed, inserted or
// removed anywhere, from a fixed seed so that a failure repeats.
TEST(SandboxAnswer, EveryBodyGetsAWellFormedAnswerOrRefusal) {
    const std::string good = CreateSendingXML(goodRecord());
    std::mt19937 random(20261222);
    // Markup characters, ordinary ones and bytes above 0x7F, so that the edits can break tags,
    // references and UTF-8 sequences as well as alter plain text.
    const std::string alphabet = "<>/&;#x\"' =?!-[]aZ0\x80\xc3\xa9\xff\t\n";
    // An edit inside a field's text can leave the layout whole and count as answered; one that
    // breaks a tag counts as refused.
    int answered = 0, refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string body = good;
        const int edits = 1 + int(random() % 4);
        // A cut at position 0 or an erase can leave nothing, and the remainder by body.size()
        // below would then divide by zero.
        for (int e = 0; e < edits && !body.empty(); ++e) {
            const std::size_t at = random() % body.size();
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 4) {
                case 0:
                    body[at] = c;
                    break;
                case 1:
                    body.insert(body.begin() + long(at), c);
                    break;
                case 2:
                    body.erase(at, 1 + random() % 8);
                    break;
                case 3:
                    // Drops the byte at that position and what follows it, which gives the
                    // requests cut short.
                    body.resize(at);
                    break;
            }
        }
        const SandboxReply reply = answerVerification(body, date);
        ASSERT_TRUE(reply.status == 200 || reply.status == 400) << body;
        XmlDocument answer;
        ASSERT_TRUE(answer.loadXML(reply.body)) << body << "\n" << reply.body;
        const std::string root(answer.documentElement().NodeName());
        ASSERT_EQ(root, reply.status == 200 ? "RecordSet" : "Error") << body;
        if (reply.status == 200) {
            ASSERT_EQ(readAnswer(reply.body).record.size(), recordLayout().size()) << body;
        }
        ++(reply.status == 200 ? answered : refused);
    }
    // Both kinds of answer were met, so both paths were walked.
    EXPECT_GT(answered, 20);
    EXPECT_GT(refused, 100);
}

TEST(FullNameSplit, SplitsIntoPrefixFirstMiddleLastAndSuffix) {
    struct Case {
        const char* name;
        NameParts expected;  // statusCode left out: FormatOK unless no part
    };
    // Runs of spaces count as one. A comma has two readings: in "Smith, John Paul" it puts the
    // last name first, while in "King, Jr." and "Smith, PhD" a suffix follows it. A title standing
    // alone is taken as the first name, as with "Dr", and "John III" has a suffix but no last
    // name. The gender follows the title: M for Mr, F for mrs. and Ms, and U where no title tells
    // it.
    const Case cases[] = {
        {"Jane Public", {"", "Jane", "", "Public", "", "U", ""}},
        {"  Jane   Public  ", {"", "Jane", "", "Public", "", "U", ""}},
        {"Mr John Ronald Reuel Tolkien", {"Mr", "John", "Ronald Reuel", "Tolkien", "", "M", ""}},
        {"mrs. Ann Smith", {"mrs.", "Ann", "", "Smith", "", "F", ""}},
        {"Ms Ann Smith, PhD", {"Ms", "Ann", "", "Smith", "PhD", "F", ""}},
        {"Smith, John Paul", {"", "John", "Paul", "Smith", "", "U", ""}},
        {"Martin Luther King, Jr.", {"", "Martin", "Luther", "King", "Jr.", "U", ""}},
        {"Cher", {"", "Cher", "", "", "", "U", ""}},
        {"Dr", {"", "Dr", "", "", "", "U", ""}},
        {"John III", {"", "John", "", "", "III", "U", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NameParts parts = splitFullName(c.name);
        EXPECT_EQ(parts.prefix, c.expected.prefix);
        EXPECT_EQ(parts.first, c.expected.first);
        EXPECT_EQ(parts.middle, c.expected.middle);
        EXPECT_EQ(parts.last, c.expected.last);
        EXPECT_EQ(parts.suffix, c.expected.suffix);
        EXPECT_EQ(parts.gender, c.expected.gender);
        EXPECT_EQ(parts.statusCode, "FormatOK");
    }
    EXPECT_EQ(splitFullName(" \t ").statusCode, "FormatError");
}

}  // namespace
}  // namespace pelmatic::sandbox
