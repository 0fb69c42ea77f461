#include <gtest/gtest.h>

#include "BuiltInEndpoints.h"
#include "exchange/VerificationState.h"
#include "shared/AcceptedEndpoints.h"

using pelmatic::AcceptedEndpoints;

TEST(AcceptedEndpoints, BuiltInListAndExactAcceptance) {
    const std::string primary = PELMATIC_PRIMARY_HOST, secondary = PELMATIC_SECONDARY_HOST;
    const AcceptedEndpoints endpoints = AcceptedEndpoints::builtIn();
    ASSERT_EQ(endpoints.urls().size(), 3u);
    EXPECT_EQ(endpoints.primary(), "http://" + primary + "/xml.asp");
    EXPECT_EQ(endpoints.urls()[1], "https://" + primary + "/xml.asp");
    EXPECT_EQ(endpoints.urls()[2], "http://" + secondary + "/xml.asp");
    for (const auto& url : endpoints.urls()) EXPECT_TRUE(endpoints.accepts(url)) << url;

    const std::string nearMisses[] = {
        "http://" + primary + "/xml.asp ",   " http://" + primary + "/xml.asp",
        "http://" + primary + "/xml.asp/",   "HTTP://" + primary + "/xml.asp",
        "http://" + primary + ":80/xml.asp", "https://" + secondary + "/xml.asp",
        "http://" + primary + "/XML.asp",    "http://user@" + primary + "/xml.asp",
        "http://" + primary + "/xml.asp?x",  ""};
    for (const auto& url : nearMisses) EXPECT_FALSE(endpoints.accepts(url)) << url;
    EXPECT_THROW(AcceptedEndpoints({}), std::invalid_argument);
}

TEST(VerificationState, AnswerDocumentIsMadeEmptyOnFirstNeedAndKept) {
    pelmatic::VerificationState state;
    EXPECT_TRUE(state.sendingxmltext.empty());
    EXPECT_TRUE(state.receivingxmltext.empty());
    EXPECT_FALSE(state.hasResponseDocument());
    pelmatic::XmlDocument& first = state.ResponseDocument();
    EXPECT_FALSE(first.hasRoot());
    EXPECT_EQ(&state.ResponseDocument(), &first);
}
