/*
 * Pins down which service URLs a build offers and how strictly a URL is matched, for both the
 * sandbox and the own-hosts configuration, and checks that the answer document is created lazily.
 * Both branches define primary and secondary, so the acceptance checks after the #endif run
 * against either build's list.
 */
#include <gtest/gtest.h>

#include "BuiltInEndpoints.h"
#include "exchange/VerificationState.h"
#include "shared/AcceptedEndpoints.h"

using pelmatic::AcceptedEndpoints;

TEST(AcceptedEndpoints, BuiltInListAndExactAcceptance) {
    const AcceptedEndpoints endpoints = AcceptedEndpoints::builtIn();
    ASSERT_EQ(endpoints.urls().size(), 3u);
#if PELMATIC_SANDBOX_CONFIGURATION
    // The local sandbox's ports, each its own, and nothing but loopback.
    const std::string primary = "127.0.0.1:" + std::to_string(PELMATIC_SANDBOX_HTTP_PORT);
    const std::string secondary = "127.0.0.1:" + std::to_string(PELMATIC_SANDBOX_SECOND_HTTP_PORT);
    EXPECT_EQ(endpoints.primary(), "http://" + primary + "/xml.asp");
    EXPECT_EQ(endpoints.urls()[1],
              "https://127.0.0.1:" + std::to_string(PELMATIC_SANDBOX_HTTPS_PORT) + "/xml.asp");
    EXPECT_EQ(endpoints.urls()[2], "http://" + secondary + "/xml.asp");
    EXPECT_FALSE(AcceptedEndpoints::builtInAuthorityFile().empty());
#else
    const std::string primary = PELMATIC_PRIMARY_HOST, secondary = PELMATIC_SECONDARY_HOST;
    EXPECT_EQ(endpoints.primary(), "http://" + primary + "/xml.asp");
    EXPECT_EQ(endpoints.urls()[1], "https://" + primary + "/xml.asp");
    EXPECT_EQ(endpoints.urls()[2], "http://" + secondary + "/xml.asp");
    // A build with its own hosts trusts the system's store alone.
    EXPECT_EQ(AcceptedEndpoints::builtInAuthorityFile(), "");
#endif
    for (const auto& url : endpoints.urls()) EXPECT_TRUE(endpoints.accepts(url)) << url;

    // Each entry departs from a listed URL in one detail, and acceptance must tolerate none: no
    // trimming, no folding of case, no dropping of a default port. The https entry mixes listed
    // parts, since the secondary host is listed over http only.
    const std::string nearMisses[] = {
        "http://" + primary + "/xml.asp ",   " http://" + primary + "/xml.asp",
        "http://" + primary + "/xml.asp/",   "HTTP://" + primary + "/xml.asp",
        "http://" + primary + ":80/xml.asp", "https://" + secondary + "/xml.asp",
        "http://" + primary + "/XML.asp",    "http://user@" + primary + "/xml.asp",
        "http://" + primary + "/xml.asp?x",  ""};
    for (const auto& url : nearMisses) EXPECT_FALSE(endpoints.accepts(url)) << url;
    EXPECT_THROW(AcceptedEndpoints({}), std::invalid_argument);
}

// The order of the checks matters: hasResponseDocument() has to be asked before
// ResponseDocument(), whose first call makes the document. Comparing addresses shows that the
// second call returns the same object, not an equal one.
TEST(VerificationState, AnswerDocumentIsMadeEmptyOnFirstNeedAndKept) {
    pelmatic::VerificationState state;
    EXPECT_TRUE(state.sendingxmltext.empty());
    EXPECT_TRUE(state.receivingxmltext.empty());
    EXPECT_FALSE(state.hasResponseDocument());
    pelmatic::XmlDocument& first = state.ResponseDocument();
    EXPECT_FALSE(first.hasRoot());
    EXPECT_EQ(&state.ResponseDocument(), &first);
}
