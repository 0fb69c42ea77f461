// One thread parses document after document in the parser context it keeps: whatever the
// documents before left in it (a refusal, a parse stopped at an entity, a table of names
// filled to its bound), each document loads or is refused exactly as on a thread of its own.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "xml/XmlDocument.h"

using pelmatic::XmlDocument;

namespace {

// What a load says of a document: whether it loaded, the names of its nodes and the root's
// text, or the refusal's kind, reason and place.
struct Verdict {
    bool loaded = false;
    std::string names;
    std::string rootText;
    int errorKind = 0;
    std::string reason;
    std::size_t line = 0;
    std::size_t column = 0;
    std::size_t offset = 0;
    bool operator==(const Verdict&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Verdict& v) {
    return out << (v.loaded ? "loaded " + v.names.substr(0, 60) + " " + v.rootText
                            : "refused: " + v.reason + " at " + std::to_string(v.line) + ":" +
                                  std::to_string(v.column));
}

// The names of root and of its descendants, in document order; a walk without recursion, for
// the deep document.
std::string namesOf(const pelmatic::XmlNode& root) {
    std::string names(root.NodeName());
    std::vector<std::pair<pelmatic::XmlNodeList, std::size_t>> open{{root.childNodes(), 0}};
    while (!open.empty()) {
        auto& [children, next] = open.back();
        const pelmatic::XmlNode child = children.item(next);
        if (child.isNull()) {
            if (next > 0) names += ')';
            open.pop_back();
            continue;
        }
        names += next++ == 0 ? '(' : ',';
        names += child.NodeName();
        open.emplace_back(child.childNodes(), 0);
    }
    return names;
}

Verdict load(XmlDocument& doc, const std::string& text) {
    Verdict v;
    v.loaded = doc.loadXML(text);
    if (v.loaded) {
        v.names = namesOf(doc.documentElement());
        v.rootText = doc.documentElement().Text();
    }
    v.errorKind = static_cast<int>(doc.lastError().kind);
    v.reason = doc.lastError().reason;
    v.line = doc.lastError().line;
    v.column = doc.lastError().column;
    v.offset = doc.lastError().offset;
    return v;
}

// The verdict on a thread that has parsed nothing before.
Verdict loadOnFreshThread(const std::string& text) {
    Verdict v;
    std::thread([&] {
        XmlDocument doc;
        v = load(doc, text);
    }).join();
    return v;
}

// A root with one empty child for each name prefix + number, from first on.
std::string manyNames(const std::string& prefix, int first, int count) {
    std::string text = "<r>";
    for (int i = first; i < first + count; ++i) text += "<" + prefix + std::to_string(i) + "/>";
    return text + "x</r>";
}

// Elements nested depth deep, whose stacks leave the context too large to keep.
std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    text += "deep";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
}

}  // namespace

TEST(SuccessiveLoads, EachDocumentIsJudgedAsOnAThreadOfItsOwn) {
    const std::vector<std::string> documents = {
        "<First><x>kept</x><?pi data?></First>",
        "<a>\n<b></a>",
        "<r>&undeclared;</r>",
        "<!DOCTYPE r [<!ENTITY e \"v\">]>\n<r>&e;</r>",
        "<!DOCTYPEr><r/>",
        "<?xml version=\"1.\"?><r/>",
        "<!DOCTYPE r [<!ATTLIST r a CDATA 'd'>]><r>defaulted</r>",
        "<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?><R>M\xc3\xbc</R>",
        "\xEF\xBB\xBF<r>after a byte order mark</r>",
        "<a/>\ntrailing",
        "<a><b>",
        "",
        manyNames("m", 0, 300),
        manyNames("n", 0, 700),  // more names than a kept context takes
        nested(20'000),
        "<r>&#0;</r>",
        "<Last>\n<y>t</y><x/><n3/><m299/></Last>",
    };
    std::vector<Verdict> fresh;
    for (const std::string& text : documents) fresh.push_back(loadOnFreshThread(text));
    ASSERT_TRUE(fresh.front().loaded);
    ASSERT_TRUE(fresh.back().loaded);

    XmlDocument doc;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < documents.size(); ++i)
            EXPECT_EQ(load(doc, documents[i]), fresh[i]) << "round " << round << ", document " << i;
    }
}

// The bound on a document's distinct names is its own: the most names a document may have
// load, one more is refused, whichever names the documents before it left behind.
TEST(SuccessiveLoads, TheBoundOnNamesIsTheSameAfterAnyDocument) {
    int low = 100, high = 20'000;  // loads, and is refused, on a fresh thread
    ASSERT_TRUE(loadOnFreshThread(manyNames("name", 0, low)).loaded);
    ASSERT_FALSE(loadOnFreshThread(manyNames("name", 0, high)).loaded);
    while (high - low > 1) {
        const int middle = (low + high) / 2;
        (loadOnFreshThread(manyNames("name", 0, middle)).loaded ? low : high) = middle;
    }
    const std::string most = manyNames("name", 0, low);
    const std::string tooMany = manyNames("name", 0, high);
    EXPECT_NE(loadOnFreshThread(tooMany).reason.find("distinct names"), std::string::npos);

    const std::string before[] = {
        "<r/>",
        manyNames("other", 0, 300),  // names of its own in the kept table
        manyNames("name", 0, 300),   // some of the same names already there
        manyNames("name", low - 300, 300),
    };
    for (const std::string& earlier : before) {
        XmlDocument doc;
        ASSERT_TRUE(doc.loadXML(earlier));
        EXPECT_TRUE(doc.loadXML(most)) << earlier.substr(0, 20) << ": " << doc.lastError().reason;
        ASSERT_TRUE(doc.loadXML(earlier));
        EXPECT_FALSE(doc.loadXML(tooMany)) << earlier.substr(0, 20);
        EXPECT_NE(doc.lastError().reason.find("distinct names"), std::string::npos);
        EXPECT_TRUE(doc.loadXML(most)) << earlier.substr(0, 20) << ": " << doc.lastError().reason;
    }
}
