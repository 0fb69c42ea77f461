#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ExchangeFixture.h"

namespace pelmatic::test {
namespace {

using VerifyXmlAcceptance = ExchangeFixture;

TEST_F(VerifyXmlAcceptance, EachAcceptedEndpointCarriesTheRequest) {
    for (const std::string& url : loopbackUrls()) {
        SCOPED_TRACE(url);
        EXPECT_GT(verify(url), 0.0);
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(state.receivingxmltext, firstAnswer);
    }
    for (const LoopbackHttpServer* server : {&primary, &secure, &secondary}) {
        ASSERT_EQ(server->requestCount(), 1u);
        EXPECT_EQ(server->requests()[0].body, request);
    }
}

// Acceptance is exact text equality. Every near miss below would reach one of the listeners if
// it were sent, so their connection counts show that nothing was.
TEST_F(VerifyXmlAcceptance, NearMissesAreRejectedBeforeAnythingConnects) {
    LoopbackHttpServer decoy;
    const ExchangeOutcome first = primeWithFirstAnswer();
    const std::size_t primaryConnections = primary.connectionCount();

    const std::string p = std::to_string(primary.port());
    const std::string s = std::to_string(secure.port());
    const std::string q = std::to_string(secondary.port());
    const std::vector<std::pair<const char*, std::string>> nearMisses = {
        {"trailing space", primary.url() + " "},
        {"leading space", " " + primary.url()},
        {"trailing line feed", primary.url() + "\n"},
        {"trailing slash", primary.url() + "/"},
        {"upper-case scheme", "HTTP://127.0.0.1:" + p + "/xml.asp"},
        {"upper-case host", "http://LOCALHOST:" + p + "/xml.asp"},
        {"upper-case path", "http://127.0.0.1:" + p + "/XML.asp"},
        {"another path", "http://127.0.0.1:" + p + "/other.asp"},
        {"the same port written differently", "http://127.0.0.1:0" + p + "/xml.asp"},
        {"another port", decoy.url()},
        {"user part", "http://user@127.0.0.1:" + p + "/xml.asp"},
        {"user and password", "http://user:secret@127.0.0.1:" + q + "/xml.asp"},
        {"query", primary.url() + "?id=1"},
        {"fragment", primary.url() + "#top"},
        {"https on the secondary host", "https://127.0.0.1:" + q + "/xml.asp"},
        {"http for the secure endpoint", "http://127.0.0.1:" + s + "/xml.asp"},
        {"https for the plain endpoint", "https://127.0.0.1:" + p + "/xml.asp"},
        {"upper-case secure scheme", "HTTPS://127.0.0.1:" + s + "/xml.asp"},
        {"empty", ""},
    };
    for (const auto& [name, url] : nearMisses) {
        SCOPED_TRACE(name);
        messages.clear();
        EXPECT_EQ(verify(url), 0.0);
        EXPECT_EQ(messages,
                  std::vector<std::string>{"Please enter correct http address: " + primary.url()});
        EXPECT_EQ(outcome(), first);
    }
    EXPECT_EQ(primary.connectionCount(), primaryConnections);
    EXPECT_EQ(secure.connectionCount(), 0u);
    EXPECT_EQ(secondary.connectionCount(), 0u);
    EXPECT_EQ(decoy.connectionCount(), 0u);
}

TEST_F(VerifyXmlAcceptance, ARejectedFirstCallCreatesNothing) {
    EXPECT_EQ(verify(primary.url() + "/"), 0.0);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(state.receivingxmltext, "");
    EXPECT_FALSE(state.hasResponseDocument());
    EXPECT_EQ(tree.Nodes().Count(), 0u);
    EXPECT_EQ(primary.connectionCount(), 0u);
}

}  // namespace
}  // namespace pelmatic::test
