#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ExchangeFixture.h"
#include "RefusingPort.h"
#include "exchange/Verification.h"
#include "tree/ResponseFieldLookup.h"

namespace pelmatic::test {
namespace {

using Verification = ExchangeFixture;

// The whole verification is a plain value made off the caller's thread: several run at once,
// each on its own thread, and each brings back its own parsed answer, and its tree when asked.
TEST_F(Verification, RunsOnAnyThreadAndReturnsEverythingAsAValue) {
    const AcceptedEndpoints endpoints(loopbackUrls());
    VerificationBounds bounds;
    bounds.http = options;
    std::vector<pelmatic::Verification> results(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            const std::string& url = i % 2 ? secure.url() : primary.url();
            results[i] = pelmatic::verify(request, url, endpoints, bounds, AnswerUse{i < 2, 0});
        });
    for (std::thread& thread : threads) thread.join();

    for (std::size_t i = 0; i < results.size(); ++i) {
        const pelmatic::Verification& result = results[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(result.outcome(), pelmatic::ExchangeOutcome::Answered);
        EXPECT_TRUE(result.message().empty());
        EXPECT_EQ(result.record.status, 200);
        EXPECT_EQ(result.record.requestBody, request);
        EXPECT_EQ(result.answerText, firstAnswer);
        ASSERT_TRUE(result.document);
        EXPECT_EQ(GetNode(*result.document, "City"), "Springfield");
        EXPECT_EQ(result.tree != nullptr, i < 2);
        if (result.tree) {
            EXPECT_TRUE(contains(dumpTree(*result.tree), "=Springfield\n"));
        }
    }
    // Nothing was shared: the caller's state is untouched.
    EXPECT_TRUE(state.receivingxmltext.empty());
    EXPECT_EQ(state.lastExchange.outcome, pelmatic::ExchangeOutcome::None);
}

// Each way a verification fails: its kind, and the first sentence of the window's words for a
// caller that shows no previous answer.
TEST_F(Verification, NamesEachFailureByKindWithTheWindowsWords) {
    RefusingPort refusing;
    primary.answerWith(xmlAnswer("<html><body>Oops</body>", 500));
    std::string large;
    for (int i = 0; i < 20000; ++i) large += "<Record><City>Elsewhere</City></Record>";
    secure.answerWith(xmlAnswer("<RecordSet>" + large + "</RecordSet>"));
    const AcceptedEndpoints endpoints({primary.url(), secure.url(), refusing.url()});
    VerificationBounds bounds;
    bounds.http = options;
    bounds.memoryBudget = 512 << 10;

    struct Case {
        std::string url;
        pelmatic::ExchangeOutcome outcome;
        HttpFailureKind kind;
        std::string summaryStart;
        bool keepsText;
    };
    const Case cases[] = {
        {primary.url() + "/", pelmatic::ExchangeOutcome::Refused, HttpFailureKind::None,
         "Please enter correct http address: " + primary.url(), false},
        {refusing.url(), pelmatic::ExchangeOutcome::NotReached, HttpFailureKind::Connect,
         "Could not reach " + refusing.url(), false},
        {primary.url(), pelmatic::ExchangeOutcome::NotWellFormed, HttpFailureKind::None,
         "The answer from " + primary.url() + " (HTTP status 500) is not well-formed", true},
        {secure.url(), pelmatic::ExchangeOutcome::OutOfBudget, HttpFailureKind::None,
         "The answer from " + secure.url() + " is too large to show", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const pelmatic::Verification result =
            pelmatic::verify(request, c.url, endpoints, bounds, AnswerUse{true, 0});
        EXPECT_EQ(result.outcome(), c.outcome);
        EXPECT_EQ(result.record.failureKind, c.kind);
        EXPECT_EQ(result.summary().rfind(c.summaryStart, 0), 0u) << result.summary();
        EXPECT_FALSE(contains(result.summary(), "tree")) << result.summary();
        EXPECT_TRUE(contains(result.message(), result.summary().substr(0, 20)));
        EXPECT_EQ(result.keepsAnswerText, c.keepsText);
        EXPECT_FALSE(result.tree);
    }
}

// The record of an exchange is in the state before the user is told, so that whatever shows
// the exchange follows it while the message is up.
TEST_F(Verification, TheRecordIsStoredBeforeTheUserIsTold) {
    primary.answerWith(xmlAnswer("<html>", 503));
    const AcceptedEndpoints endpoints(loopbackUrls());
    std::vector<pelmatic::ExchangeOutcome> seen;
    ExchangeContext context{endpoints, state, tree,
                            [&](const std::string& message) {
                                seen.push_back(state.lastExchange.outcome);
                                EXPECT_EQ(state.lastExchange.failureMessage, message);
                            },
                            options};
    VerifyXML(request, primary.url() + "/", context);
    VerifyXML(request, primary.url(), context);
    EXPECT_EQ(seen, (std::vector{pelmatic::ExchangeOutcome::Refused,
                                 pelmatic::ExchangeOutcome::NotWellFormed}));
}

}  // namespace
}  // namespace pelmatic::test
