// Built with the HTTP component's loader pointed at a library that no machine has, as on a
// machine where libcurl was removed after Pelmatic was installed.
#include <gtest/gtest.h>

#include <string>

#include "ExchangeFixture.h"
#include "exchange/HttpRequest.h"

namespace pelmatic::test {
namespace {

using HttpComponentMissing = ExchangeFixture;

// The user is told the URL and that the HTTP component could not be loaded, by the library's
// name; nothing reaches the service and nothing is kept. A second try is told the same, so
// that the failure does not turn into a crash once the first one has been reported.
TEST_F(HttpComponentMissing, EveryExchangeTellsWhyAndSendsNothing) {
    const ExchangeOutcome before = outcome();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        messages.clear();
        EXPECT_EQ(verify(primary.url()), 0.0);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(contains(messages[0], primary.url())) << messages[0];
        EXPECT_TRUE(contains(messages[0], "could not be loaded")) << messages[0];
        EXPECT_TRUE(contains(messages[0], PELMATIC_CURL_SONAME)) << messages[0];
        EXPECT_EQ(outcome(), before);
        EXPECT_EQ(primary.requestCount(), 0u);
    }
    EXPECT_THROW(HttpRequest{}, HttpError);
}

}  // namespace
}  // namespace pelmatic::test
