#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ExchangeFixture.h"
#include "RawSocketServer.h"
#include "RefusingPort.h"

namespace pelmatic::test {
namespace {

using namespace std::chrono_literals;

// A service that fails, kept running for one exchange.
struct FailingService {
    std::string url;
    std::shared_ptr<void> keepAlive;
    // Requests that reached a handler, where the service has one.
    std::function<std::size_t()> handledRequests;
};

struct TransportCase {
    const char* name;
    std::function<FailingService()> start;
    HttpFailureKind kind;
};

FailingService raw(RawFault fault) {
    auto server = std::make_shared<RawSocketServer>(fault);
    return {server->url(), server, {}};
}

FailingService tls(const TlsIdentity& identity) {
    auto server = std::make_shared<LoopbackHttpServer>(identity);
    return {server->url(), server, [server] { return server->requestCount(); }};
}

const std::vector<TransportCase>& transportCases() {
    static const std::vector<TransportCase> cases = {
        {"Refused",
         [] {
             auto port = std::make_shared<RefusingPort>();
             return FailingService{port->url(), port, {}};
         },
         HttpFailureKind::Connect},
        {"ClosedBeforeAnswer", [] { return raw(RawFault::CloseBeforeAnswer); },
         HttpFailureKind::Broken},
        {"ResetMidBody", [] { return raw(RawFault::ResetMidBody); }, HttpFailureKind::Broken},
        {"ContentLengthLargerThanBody", [] { return raw(RawFault::ShortBody); },
         HttpFailureKind::Broken},
        {"BrokenChunked", [] { return raw(RawFault::BrokenChunked); }, HttpFailureKind::Broken},
        {"ChunkedWithoutLastChunk", [] { return raw(RawFault::ChunkedWithoutLastChunk); },
         HttpFailureKind::Broken},
        {"NotHttp", [] { return raw(RawFault::NotHttp); }, HttpFailureKind::Protocol},
        {"AcceptsAndNeverAnswers", [] { return raw(RawFault::NeverAnswer); },
         HttpFailureKind::Stall},
        {"NeverAccepts", [] { return raw(RawFault::NeverAccept); },
         HttpFailureKind::ConnectTimeout},
        {"SelfSignedCertificate", [] { return tls(TestCertificates::shared().selfSigned()); },
         HttpFailureKind::Tls},
        {"ExpiredCertificate", [] { return tls(TestCertificates::shared().expired()); },
         HttpFailureKind::Tls},
        {"CertificateForAnotherHost", [] { return tls(TestCertificates::shared().wrongHost()); },
         HttpFailureKind::Tls},
    };
    return cases;
}

void PrintTo(const TransportCase& c, std::ostream* out) { *out << c.name; }

class VerifyXmlTransportFailure : public ExchangeFixture,
                                  public ::testing::WithParamInterface<TransportCase> {};

// A service not reached, or an answer that did not arrive whole: the user is told the URL and
// the reason, and the previous answer, its document and the tree stay as they were. No partial
// answer is ever kept; the record of the exchange says what happened, by kind.
TEST_P(VerifyXmlTransportFailure, TellsTheReasonAndKeepsThePreviousAnswer) {
    const ExchangeOutcome first = primeWithFirstAnswer();
    const FailingService service = GetParam().start();

    EXPECT_EQ(verify(service.url, {service.url}), 0.0);

    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(contains(messages[0], "Could not reach " + service.url + ": ")) << messages[0];
    EXPECT_EQ(outcome(), first);
    if (service.handledRequests) {
        EXPECT_EQ(service.handledRequests(), 0u);
    }
    const ExchangeRecord& record = state.lastExchange;
    EXPECT_EQ(record.outcome, pelmatic::ExchangeOutcome::NotReached);
    EXPECT_EQ(toString(record.failureKind), std::string(toString(GetParam().kind)));
    EXPECT_EQ(record.failureMessage, messages[0]);
    EXPECT_EQ(record.endpoint, service.url);
    EXPECT_EQ(record.requestBody, request);
    EXPECT_EQ(record.status, 0);
    EXPECT_TRUE(record.responseHeaders.empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, VerifyXmlTransportFailure, ::testing::ValuesIn(transportCases()),
                         [](const auto& info) { return std::string(info.param.name); });

using VerifyXmlOversize = ExchangeFixture;

TEST_F(VerifyXmlOversize, AnAnswerOverTheCapIsRefusedWithOrWithoutItsSize) {
    const ExchangeOutcome first = primeWithFirstAnswer();
    options.maxResponseBytes = 4096;
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
        // Well-formed, so that a client keeping it would show it.
        CannedAnswer answer = xmlAnswer("<Big>" + std::string(10'000, 'x') + "</Big>");
        answer.chunked = chunked;
        primary.answerWith(answer);
        messages.clear();
        EXPECT_EQ(verify(primary.url()), 0.0);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(contains(messages[0], primary.url())) << messages[0];
        EXPECT_TRUE(contains(messages[0], "larger than the limit of 4096 bytes")) << messages[0];
        EXPECT_EQ(state.lastExchange.failureKind, HttpFailureKind::TooLarge);
        EXPECT_EQ(outcome(), first);
    }
}

}  // namespace
}  // namespace pelmatic::test
