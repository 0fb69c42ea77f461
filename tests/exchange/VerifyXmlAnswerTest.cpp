#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ExchangeFixture.h"
#include "tree/ResponseTree.h"
#include "xml/XmlDocument.h"

namespace pelmatic::test {
namespace {

using VerifyXmlAnswer = ExchangeFixture;

std::string treeOf(const std::string& xml) {
    XmlDocument document;
    EXPECT_TRUE(document.loadXML(xml)) << document.lastError().reason;
    TreeView expected;
    EXPECT_TRUE(CreateNodes(document, expected));
    return dumpTree(expected);
}

TEST_F(VerifyXmlAnswer, PostsExactlyTheComposedRequestAndShowsTheAnswer) {
    const double elapsed = verify(primary.url());
    EXPECT_GT(elapsed, 0.0);
    EXPECT_LT(elapsed, 10.0);
    EXPECT_TRUE(messages.empty());

    ASSERT_EQ(primary.requestCount(), 1u);
    const ReceivedRequest received = primary.requests()[0];
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.path, "/xml.asp");
    EXPECT_TRUE(received.body == request) << received.body;
    EXPECT_EQ(received.header("Content-Type"), "text/xml; charset=utf-8");

    EXPECT_EQ(state.receivingxmltext, firstAnswer);
    EXPECT_EQ(state.ResponseDocument().documentElement().NodeName(), "RecordSet");
    EXPECT_EQ(dumpTree(tree), treeOf(firstAnswer));
}

// The window hands the transfer to a worker thread; the exchange must work from there.
TEST_F(VerifyXmlAnswer, RunsTheTransferThroughTheGivenRunner) {
    const AcceptedEndpoints endpoints(loopbackUrls());
    std::vector<std::thread::id> ranOn;
    ExchangeContext context{endpoints,
                            state,
                            tree,
                            [this](const std::string& message) { messages.push_back(message); },
                            options,
                            [&](const std::function<void()>& job) {
                                std::thread worker([&] {
                                    ranOn.push_back(std::this_thread::get_id());
                                    job();
                                });
                                worker.join();
                            }};
    for (const std::string& url : {primary.url(), secure.url()}) {
        EXPECT_GT(VerifyXML(request, url, context), 0.0);
        EXPECT_EQ(state.receivingxmltext, firstAnswer);
    }
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(ranOn.size(), 2u);
    EXPECT_NE(ranOn[0], std::this_thread::get_id());
}

TEST_F(VerifyXmlAnswer, ASecondExchangeReplacesTheFirstInTheSameDocument) {
    primeWithFirstAnswer();
    const XmlDocument* document = &state.ResponseDocument();
    const std::string second = "<Reply><Outcome><Code>7</Code></Outcome></Reply>";
    primary.answerWith(xmlAnswer(second));

    EXPECT_GT(verify(primary.url()), 0.0);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(&state.ResponseDocument(), document);
    EXPECT_EQ(state.receivingxmltext, second);
    EXPECT_EQ(state.ResponseDocument().documentElement().NodeName(), "Reply");
    EXPECT_EQ(dumpTree(tree), treeOf(second));
    EXPECT_FALSE(contains(dumpTree(tree), "Springfield"));
}

// Every status is treated alike: a well-formed body is shown whatever the status, and a 3xx
// answer is an answer, not a pointer to follow with the contact data.
TEST_F(VerifyXmlAnswer, AnyStatusWithAnXmlBodyIsShownAndNoRedirectFollowed) {
    LoopbackHttpServer elsewhere;
    for (const int status : {201, 301, 302, 303, 307, 308, 404, 500}) {
        SCOPED_TRACE(status);
        const std::string body = "<Reply><Status>" + std::to_string(status) + "</Status></Reply>";
        CannedAnswer answer = xmlAnswer(body, status);
        answer.headers.emplace_back("Location", elsewhere.url());
        primary.answerWith(answer);
        messages.clear();
        EXPECT_GT(verify(primary.url(), {elsewhere.url()}), 0.0);
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(state.receivingxmltext, body);
        EXPECT_EQ(dumpTree(tree), treeOf(body));
    }
    EXPECT_EQ(elsewhere.connectionCount(), 0u);
}

// An answer that is not XML is kept as text; the user hears why it did not parse, and the
// status; the tree keeps the last answer that did.
TEST_F(VerifyXmlAnswer, ABodyThatIsNotXmlIsKeptAsTextAndTheTreeKept) {
    const ExchangeOutcome first = primeWithFirstAnswer();
    const struct {
        const char* name;
        int status;
        std::string contentType;
        std::string body;
    } cases[] = {
        {"HTML error page", 500, "text/html; charset=utf-8",
         "<html><head><title>500</title></head><body><h1>Internal Server Error</h1>"
         "<p>Try again later.<br></p></body></html>"},
        {"HTML not found page", 404, "text/html", "<!DOCTYPE html><html><body>Gone<hr></body>"},
        {"plain text", 503, "text/plain", "Service temporarily unavailable"},
        {"empty body", 200, "text/xml", ""},
        {"cut-off document", 200, "text/xml", "<RecordSet><Record><City>Spring"},
        {"two root elements", 200, "text/xml", "<a/><b/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CannedAnswer answer = xmlAnswer(c.body, c.status);
        answer.contentType = c.contentType;
        primary.answerWith(answer);
        messages.clear();
        verify(primary.url());
        EXPECT_EQ(state.receivingxmltext, c.body);
        EXPECT_FALSE(state.ResponseDocument().hasRoot());
        EXPECT_EQ(dumpTree(tree), first.tree);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(contains(messages[0], primary.url())) << messages[0];
        EXPECT_TRUE(contains(messages[0], std::to_string(c.status))) << messages[0];
        EXPECT_TRUE(contains(messages[0], "line")) << messages[0];
    }
}

}  // namespace
}  // namespace pelmatic::test
