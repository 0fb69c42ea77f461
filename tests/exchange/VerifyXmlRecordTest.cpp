#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "AnswerLatch.h"
#include "ExchangeFixture.h"

namespace pelmatic::test {
namespace {

using namespace std::string_literals;
using VerifyXmlRecord = ExchangeFixture;

std::optional<std::string> headerValue(const ExchangeRecord& record, std::string_view name) {
    for (const auto& [key, value] : record.requestHeaders)
        if (key == name) return value;
    return std::nullopt;
}

// What was posted and what came back, as a developer looking at the exchange needs it.
TEST_F(VerifyXmlRecord, HoldsTheRequestAsPostedAndTheAnswerAsReceived) {
    const auto before = std::chrono::system_clock::now();
    const double elapsed = verify(primary.url());
    ASSERT_GT(elapsed, 0.0);
    const ExchangeRecord& record = state.lastExchange;
    EXPECT_EQ(record.outcome, pelmatic::ExchangeOutcome::Answered);
    EXPECT_EQ(record.endpoint, primary.url());
    EXPECT_GE(record.startedAt, before);
    EXPECT_EQ(record.elapsedSeconds, elapsed);
    EXPECT_TRUE(record.failureMessage.empty());
    EXPECT_EQ(record.requestBody, request);
    EXPECT_EQ(headerValue(record, "Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(headerValue(record, "User-Agent"), "Pelmatic");
    EXPECT_EQ(headerValue(record, "Content-Length"), std::to_string(request.size()));
    EXPECT_EQ(record.status, 200);
    EXPECT_EQ(record.reasonPhrase, "OK");
    EXPECT_EQ(record.responseHeaders.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_TRUE(contains(record.responseHeaders, "Content-Type: text/xml; charset=utf-8\r\n"));
    EXPECT_EQ(record.wireBytes, firstAnswer.size());
    // UTF-8 as received: the bytes are the kept text, held once.
    EXPECT_TRUE(record.bodyIsText);
    EXPECT_TRUE(record.responseBytes.empty());
    EXPECT_EQ(record.charset, "utf-8");
    EXPECT_EQ(record.charsetSource, CharsetSource::Header);
}

TEST_F(VerifyXmlRecord, KeepsTheBytesWhenTheyDifferFromTheText) {
    CannedAnswer answer = xmlAnswer("<a>caf\xE9</a>");
    answer.contentType = "text/xml; charset=ISO-8859-1";
    primary.answerWith(answer);
    verify(primary.url());
    const ExchangeRecord& record = state.lastExchange;
    EXPECT_EQ(state.receivingxmltext, "<a>caf\xC3\xA9</a>");
    EXPECT_FALSE(record.bodyIsText);
    EXPECT_EQ(record.responseBytes, answer.body);
    EXPECT_EQ(record.wireBytes, answer.body.size());
    EXPECT_EQ(record.charset, "ISO-8859-1");
}

TEST_F(VerifyXmlRecord, SaysHowEachOtherEndingWent) {
    verify(primary.url() + "/");
    EXPECT_EQ(state.lastExchange.outcome, pelmatic::ExchangeOutcome::Refused);
    EXPECT_EQ(state.lastExchange.failureMessage, messages.back());

    primary.answerWith(xmlAnswer("<html><body>Oops</body>", 500));
    verify(primary.url());
    EXPECT_EQ(state.lastExchange.outcome, pelmatic::ExchangeOutcome::NotWellFormed);
    EXPECT_EQ(state.lastExchange.status, 500);
    EXPECT_EQ(state.lastExchange.reasonPhrase, "Internal Server Error");
    EXPECT_EQ(state.lastExchange.failureMessage, messages.back());
}

// A cancel (the window closing) ends the transfer at once, keeps nothing of it and tells
// nothing; the state is as it was before the call, its record included.
TEST_F(VerifyXmlRecord, ACancelKeepsNothingAndTellsNothing) {
    const ExchangeOutcome first = primeWithFirstAnswer();
    const ExchangeOutcome previous = first;
    AnswerLatch latch;
    primary.setAnswer([latch](const ReceivedRequest&) {
        latch.hold();
        return xmlAnswer("<Late/>");
    });
    std::atomic<bool> cancel{false};
    std::thread closer([&] {
        while (latch.arrived() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel = true;
    });
    const AcceptedEndpoints endpoints(loopbackUrls());
    ExchangeContext context{endpoints, state, tree,
                            [this](const std::string& message) { messages.push_back(message); },
                            options};
    context.cancel = &cancel;
    EXPECT_EQ(VerifyXML(request, primary.url(), context), 0.0);
    closer.join();
    latch.release();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(outcome(), previous);
    EXPECT_EQ(state.lastExchange.outcome, pelmatic::ExchangeOutcome::Answered);
}

}  // namespace
}  // namespace pelmatic::test
