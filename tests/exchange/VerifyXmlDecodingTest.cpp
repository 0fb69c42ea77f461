#include <gtest/gtest.h>

#include <string>

#include "ExchangeFixture.h"

namespace pelmatic::test {
namespace {

using namespace std::string_literals;
using VerifyXmlDecoding = ExchangeFixture;

// An answer in any encoding the system knows shows as the same tree.
TEST_F(VerifyXmlDecoding, ReadsEveryEncodingTheSystemKnows) {
    const std::string city = "\xE6\x9D\xB1\xE4\xBA\xAC";  // 東京 in UTF-8
    const struct {
        const char* name;
        std::string contentType;
        std::string body;
    } cases[] = {
        {"EUC-JP by the header", "text/xml; charset=EUC-JP", "<City>\xC5\xEC\xB5\xFE</City>"},
        {"Shift_JIS by the declaration", "text/xml",
         "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><City>\x93\x8C\x8B\x9E</City>"},
        {"UTF-16LE by its mark", "text/xml",
         "\xFF\xFE<\0C\0i\0t\0y\0>\0\x71\x67\xAC\x4E<\0/\0C\0i\0t\0y\0>\0"s},
        // A mark outranks a header that names another encoding (RFC 7303).
        {"UTF-8 mark over a Latin-1 header", "text/xml; charset=ISO-8859-1",
         "\xEF\xBB\xBF<City>" + city + "</City>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CannedAnswer answer = xmlAnswer(c.body);
        answer.contentType = c.contentType;
        primary.answerWith(answer);
        messages.clear();
        EXPECT_GT(verify(primary.url()), 0.0);
        EXPECT_TRUE(messages.empty()) << messages.front();
        EXPECT_EQ(state.ResponseDocument().documentElement().Text(), city);
    }
}

// Bytes that the answer's encoding cannot read, an encoding nobody knows, or a declaration its
// byte order mark or its own bytes contradict make the answer not well-formed: the user hears
// where, the text before that place is kept for a look (ending in U+FFFD where it stops), and
// the tree and its document keep nothing of it.
TEST_F(VerifyXmlDecoding, BytesThatDoNotDecodeAreNotWellFormed) {
    const ExchangeOutcome first = primeWithFirstAnswer();
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"";
    const struct {
        const char* name;
        std::string contentType;
        std::string body;
        std::string position;
        std::string kept;
    } cases[] = {
        {"invalid UTF-8", "text/xml", "<a>\n  b\xFF</a>", "line 2, column 4", "<a>\n  b"},
        {"an encoded surrogate", "text/xml; charset=utf-8", "<a>\xED\xA0\x80</a>",
         "line 1, column 4", "<a>"},
        {"windows-1252's undefined byte", "text/xml; charset=windows-1252", "<a>ok\x81</a>",
         "line 1, column 6", "<a>ok"},
        {"an encoding nobody knows", "text/xml; charset=x-klingon", "<a>b</a>", "line 1, column 1",
         ""},
        {"a UTF-8 mark before a Latin-1 declaration", "text/xml",
         "\xEF\xBB\xBF" + declaration + "ISO-8859-1\"?><a>b</a>", "line 1, column 31", declaration},
        {"UTF-16 declared in single bytes", "text/xml", declaration + "UTF-16\"?><a>b</a>",
         "line 1, column 31", declaration},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CannedAnswer answer = xmlAnswer(c.body);
        answer.contentType = c.contentType;
        primary.answerWith(answer);
        messages.clear();
        verify(primary.url());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(contains(messages[0], c.position)) << messages[0];
        EXPECT_FALSE(state.ResponseDocument().hasRoot());
        EXPECT_EQ(dumpTree(tree), first.tree);
        EXPECT_EQ(state.receivingxmltext, c.kept + fffd);
        EXPECT_EQ(state.lastExchange.outcome, pelmatic::ExchangeOutcome::NotWellFormed);
        EXPECT_FALSE(state.lastExchange.decodeError.empty());
        EXPECT_EQ(state.lastExchange.responseBytes, c.body);
    }
}

}  // namespace
}  // namespace pelmatic::test
