#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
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
    std::string reason;  // part of what the user is told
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
         "Failed to connect"},
        {"ClosedBeforeAnswer", [] { return raw(RawFault::CloseBeforeAnswer); },
         "Empty reply from server"},
        {"ResetMidBody", [] { return raw(RawFault::ResetMidBody); }, "reset by peer"},
        {"ContentLengthLargerThanBody", [] { return raw(RawFault::ShortBody); },
         "transfer closed with"},
        {"BrokenChunked", [] { return raw(RawFault::BrokenChunked); }, "chunk"},
        {"ChunkedWithoutLastChunk", [] { return raw(RawFault::ChunkedWithoutLastChunk); },
         "transfer closed"},
        {"AcceptsAndNeverAnswers", [] { return raw(RawFault::NeverAnswer); },
         "no data moved for 400 ms"},
        {"TricklesAByteASecond", [] { return raw(RawFault::Trickle); }, "no data moved for 400 ms"},
        {"NeverAccepts", [] { return raw(RawFault::NeverAccept); }, "Timeout"},
        {"SelfSignedCertificate", [] { return tls(TestCertificates::shared().selfSigned()); },
         "self-signed certificate"},
        {"ExpiredCertificate", [] { return tls(TestCertificates::shared().expired()); },
         "certificate has expired"},
        {"CertificateForAnotherHost", [] { return tls(TestCertificates::shared().wrongHost()); },
         "subject name"},
    };
    return cases;
}

void PrintTo(const TransportCase& c, std::ostream* out) { *out << c.name; }

class VerifyXmlTransportFailure : public ExchangeFixture,
                                  public ::testing::WithParamInterface<TransportCase> {};

// A service not reached, or an answer that did not arrive whole: the user is told the URL and
// the reason, and the previous answer, its document and the tree stay as they were. No partial
// answer is ever kept, and each fault ends within the short bounds set here (connect 800 ms,
// stall 400 ms), long before the default ones.
TEST_P(VerifyXmlTransportFailure, TellsTheReasonAndKeepsThePreviousAnswer) {
    const ExchangeOutcome first = primeWithFirstAnswer();
    const FailingService service = GetParam().start();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(verify(service.url, {service.url}), 0.0);
    const auto waited = std::chrono::steady_clock::now() - start;

    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(contains(messages[0], service.url)) << messages[0];
    EXPECT_TRUE(contains(messages[0], GetParam().reason)) << messages[0];
    EXPECT_EQ(outcome(), first);
    if (service.handledRequests) {
        EXPECT_EQ(service.handledRequests(), 0u);
    }
    EXPECT_LT(waited, 5s);
    std::cout << "[ waited ] " << GetParam().name << ": "
              << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
              << " ms; told: " << messages[0] << "\n";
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
        EXPECT_EQ(outcome(), first);
    }
}

}  // namespace
}  // namespace pelmatic::test
