#include "http/HttpRequest.h"
#include "http/HttpTransferPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackHttpServer.h"
#include "RawSocketServer.h"
#include "RefusingPort.h"
#include "TestCertificates.h"

namespace pelmatic {

// Failures print by kind, so a failed expectation says which one came instead.
inline void PrintTo(HttpFailureKind kind, std::ostream* out) { *out << toString(kind); }

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::CannedAnswer;
using test::LoopbackHttpServer;
using test::RawFault;
using test::RawServerOptions;
using test::RawSocketServer;
using test::TestCertificates;
using test::TricklePart;
using test::xmlAnswer;

HttpOptions shortBounds() {
    HttpOptions options;
    options.connectTimeout = 800ms;
    options.stallTimeout = 1s;
    options.caBundlePath = TestCertificates::shared().authorityFile();
    return options;
}

// One whole request: open, send, and what came back.
HttpResponse post(const std::string& url, std::string_view body,
                  HttpOptions options = shortBounds()) {
    HttpRequest request(options);
    request.open("post", url, false);
    request.send(body);
    return request.takeResponse();
}

// The kind of failure of one request, None when the answer arrived.
HttpFailureKind failureOf(const std::string& url, HttpOptions options = shortBounds(),
                          std::string_view body = "<Request/>") {
    try {
        post(url, body, options);
        return HttpFailureKind::None;
    } catch (const HttpError& error) {
        EXPECT_FALSE(std::string(error.what()).empty());
        return error.kind();
    }
}

std::string allByteValues() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
}

TEST(HttpRequest, PostsTheBodyByteForByteAsXml) {
    LoopbackHttpServer server;
    const std::string large = "<Request>" + std::string(1 << 20, 'x') + "</Request>";
    const struct {
        const char* name;
        std::string body;
    } bodies[] = {
        {"empty", ""},
        {"small document", "<Request><Name>Zo\xC3\xAB &amp; Co</Name></Request>"},
        {"every byte value, NUL included", allByteValues() + allByteValues()},
        // Over 1 KiB: the size at which libcurl would otherwise wait for 100 Continue.
        {"one mebibyte", large},
    };
    for (const auto& [name, body] : bodies) {
        SCOPED_TRACE(name);
        const std::size_t before = server.requestCount();
        HttpRequest request(shortBounds());
        request.open("post", server.url(), false);
        request.send(body);
        EXPECT_EQ(request.status(), 200);
        ASSERT_EQ(server.requestCount(), before + 1);
        const test::ReceivedRequest received = server.requests().back();
        EXPECT_EQ(received.method, "POST");
        EXPECT_EQ(received.path, "/xml.asp");
        EXPECT_TRUE(received.body == body)
            << "the server received " << received.body.size() << " bytes of " << body.size();
        EXPECT_EQ(received.header("Content-Type"), "text/xml; charset=utf-8");
        EXPECT_EQ(received.header("Content-Length"), std::to_string(body.size()));
        EXPECT_EQ(received.header("User-Agent"), "Pelmatic");
        EXPECT_EQ(received.header("Expect"), std::nullopt);
        // The headers as they went out, for the record of the exchange.
        const std::string& sent = request.requestHeaderBlock();
        EXPECT_EQ(sent.rfind("POST /xml.asp HTTP/1.1\r\n", 0), 0u) << sent;
        EXPECT_NE(sent.find("Content-Type: text/xml; charset=utf-8\r\n"), std::string::npos);
    }
}

TEST(HttpRequest, ReadsEveryStatusWithItsHeadersAndFollowsNoRedirect) {
    LoopbackHttpServer elsewhere;
    LoopbackHttpServer server;
    const struct {
        int status;
        const char* reason;
    } statuses[] = {{200, "OK"},
                    {201, "Created"},
                    {301, "Moved Permanently"},
                    {302, "Found"},
                    {307, "Temporary Redirect"},
                    {400, "Bad Request"},
                    {404, "Not Found"},
                    {500, "Internal Server Error"},
                    {503, "Service Unavailable"}};
    for (const auto& [status, reason] : statuses) {
        SCOPED_TRACE(status);
        CannedAnswer answer = xmlAnswer("<Status>" + std::to_string(status) + "</Status>", status);
        answer.headers.emplace_back("Location", elsewhere.url());
        answer.headers.emplace_back("X-Trace", "t-" + std::to_string(status));
        server.answerWith(answer);
        const HttpResponse received = post(server.url(), "<Request/>");
        EXPECT_EQ(received.status, status);
        EXPECT_EQ(received.reasonPhrase, reason);
        EXPECT_EQ(received.decoded.text, answer.body);
        EXPECT_EQ(received.contentType, "text/xml; charset=utf-8");
        EXPECT_EQ(received.headerBlock.rfind("HTTP/1.1 " + std::to_string(status) + " ", 0), 0u)
            << received.headerBlock;
        EXPECT_NE(received.headerBlock.find("X-Trace: t-" + std::to_string(status) + "\r\n"),
                  std::string::npos);
        EXPECT_EQ(received.wireBytes, answer.body.size());
    }
    EXPECT_EQ(elsewhere.connectionCount(), 0u);
}

// The answer keeps its bytes beside its text only when they differ.
TEST(HttpRequest, KeepsTheBytesAsReceivedBesideTheText) {
    LoopbackHttpServer server;
    const struct {
        const char* contentType;
        std::string body;
        std::string text;
        bool sameAsBytes;
        CharsetSource source;
    } cases[] = {
        {"text/xml; charset=utf-8", "<a>caf\xC3\xA9</a>", "<a>caf\xC3\xA9</a>", true,
         CharsetSource::Header},
        {"text/xml; charset=ISO-8859-1", "<a>caf\xE9</a>", "<a>caf\xC3\xA9</a>", false,
         CharsetSource::Header},
        {"text/xml", "\xFF\xFE<\0a\0/\0>\0"s, "<a/>", false, CharsetSource::ByteOrderMark},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentType);
        CannedAnswer answer = xmlAnswer(c.body);
        answer.contentType = c.contentType;
        server.answerWith(answer);
        const HttpResponse received = post(server.url(), "<Request/>");
        EXPECT_EQ(received.decoded.text, c.text);
        EXPECT_EQ(received.decoded.sameAsBytes, c.sameAsBytes);
        EXPECT_EQ(received.decoded.source, c.source);
        EXPECT_FALSE(received.decoded.error.has_value());
        EXPECT_EQ(received.bodyBytes(), c.body);
        EXPECT_EQ(received.wireBytes, c.body.size());
    }
}

TEST(HttpRequest, OpensOnlyASynchronousPost) {
    for (const char* method : {"post", "POST", "Post"}) {
        HttpRequest request;
        EXPECT_NO_THROW(request.open(method, "http://127.0.0.1:1/xml.asp", false)) << method;
    }
    for (const char* method : {"GET", "put", "", "posts"}) {
        HttpRequest request;
        EXPECT_THROW(request.open(method, "http://127.0.0.1:1/xml.asp", false),
                     std::invalid_argument)
            << method;
    }
    HttpRequest request;
    EXPECT_THROW(request.open("post", "http://127.0.0.1:1/xml.asp", true), std::invalid_argument);
    EXPECT_THROW(request.open("post", "http://127.0.0.1:1/xml.asp\0.evil"s, false),
                 std::invalid_argument);
}

TEST(HttpRequest, SpeaksNoSchemeButHttpAndHttps) {
    LoopbackHttpServer server;
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
    const std::vector<std::string> urls = {"ftp://" + hostPort + "/xml.asp",
                                           "gopher://" + hostPort + "/xml.asp",
                                           "dict://" + hostPort + "/xml.asp",
                                           "telnet://" + hostPort,
                                           "file:///etc/hostname",
                                           "http://[127.0.0.1/xml.asp"};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        EXPECT_EQ(failureOf(url), HttpFailureKind::Unusable);
    }
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST(HttpRequest, TrustsATestAuthorityOnlyWhenGivenIt) {
    LoopbackHttpServer server(TestCertificates::shared().loopback());
    server.answerWith(xmlAnswer("<Secure/>"));
    EXPECT_EQ(post(server.url(), "<Request/>").decoded.text, "<Secure/>");

    HttpOptions systemStoreOnly = shortBounds();
    systemStoreOnly.caBundlePath.clear();
    EXPECT_EQ(failureOf(server.url(), systemStoreOnly), HttpFailureKind::Tls);
    EXPECT_EQ(server.requestCount(), 1u);
}

// One job through a pool of one. A job that keeps no request headers (a batch's) runs without
// libcurl's verbose mode and its debug callback: the stall bound must judge it the same.
HttpResult runJob(const std::string& url, bool keepRequestHeaders) {
    HttpTransferPool pool(shortBounds(), 1);
    bool given = false;
    HttpResult outcome;
    pool.run(
        [&]() -> std::optional<HttpJob> {
            if (given) return std::nullopt;
            given = true;
            return HttpJob{1, url, "<Request/>", keepRequestHeaders};
        },
        [&](HttpResult&& result) { outcome = std::move(result); });
    return outcome;
}

// Each way a service fails ends in its own kind, and nothing of a partial answer survives.
TEST(HttpRequest, EachTransportFaultEndsInItsKind) {
    const struct {
        const char* name;
        RawFault fault;
        HttpFailureKind kind;
    } cases[] = {
        {"closes before answering", RawFault::CloseBeforeAnswer, HttpFailureKind::Broken},
        {"reset mid-body", RawFault::ResetMidBody, HttpFailureKind::Broken},
        {"Content-Length larger than the body", RawFault::ShortBody, HttpFailureKind::Broken},
        {"broken chunk size", RawFault::BrokenChunked, HttpFailureKind::Broken},
        {"chunked without the last chunk", RawFault::ChunkedWithoutLastChunk,
         HttpFailureKind::Broken},
        {"not HTTP at all", RawFault::NotHttp, HttpFailureKind::Protocol},
        {"101 that was not asked for", RawFault::SwitchingProtocols, HttpFailureKind::Protocol},
        {"never accepts", RawFault::NeverAccept, HttpFailureKind::ConnectTimeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawSocketServer server(c.fault);
        EXPECT_EQ(failureOf(server.url()), c.kind);
        RawSocketServer again(c.fault);
        EXPECT_EQ(runJob(again.url(), false).failure.kind, c.kind) << "a batch's job";
    }
    test::RefusingPort refusing;
    EXPECT_EQ(failureOf(refusing.url()), HttpFailureKind::Connect);
}

// The answer cap, counted exactly at its edge, for an announced and an unannounced size.
TEST(HttpRequest, RefusesAnAnswerOneByteOverTheCap) {
    LoopbackHttpServer server;
    HttpOptions options = shortBounds();
    options.maxResponseBytes = 10'000;
    for (const bool chunked : {false, true}) {
        for (const std::size_t size : {std::size_t{10'000}, std::size_t{10'001}}) {
            SCOPED_TRACE((chunked ? "chunked, " : "with Content-Length, ") + std::to_string(size));
            CannedAnswer answer = xmlAnswer("<a>" + std::string(size - 7, 'x') + "</a>");
            answer.chunked = chunked;
            server.answerWith(answer);
            HttpRequest request(options);
            request.open("post", server.url(), false);
            if (size <= options.maxResponseBytes) {
                request.send("<Request/>");
                EXPECT_EQ(request.responseText().size(), size);
            } else {
                try {
                    request.send("<Request/>");
                    ADD_FAILURE() << "an answer over the cap was accepted";
                } catch (const HttpError& error) {
                    EXPECT_EQ(error.kind(), HttpFailureKind::TooLarge);
                    EXPECT_NE(std::string(error.what()).find("10000 bytes"), std::string::npos)
                        << error.what();
                }
                EXPECT_EQ(request.responseText(), "");
            }
        }
    }
}

// A size announced over the cap is refused once the headers are in: the body announced never
// comes, so a client that waited for it would end otherwise (a stall, or the server's close).
TEST(HttpRequest, RefusesAnAnnouncedOversizeBeforeTheBody) {
    RawServerOptions serverOptions;
    serverOptions.trickleInterval = 60s;
    serverOptions.announcedLength = std::size_t{1} << 30;
    RawSocketServer server(RawFault::Trickle, serverOptions);
    HttpOptions options = shortBounds();
    options.stallTimeout = 60s;
    options.maxResponseBytes = 10'000;
    EXPECT_EQ(failureOf(server.url(), options), HttpFailureKind::TooLarge);
}

TEST(HttpRequest, RefusesHeadersOverTheirCap) {
    LoopbackHttpServer server;
    CannedAnswer answer = xmlAnswer("<a/>");
    for (int i = 0; i < 40; ++i)
        answer.headers.emplace_back("X-Filler-" + std::to_string(i), std::string(100, 'h'));
    server.answerWith(answer);
    HttpOptions options = shortBounds();
    options.maxHeaderBytes = 8192;
    EXPECT_EQ(failureOf(server.url(), options), HttpFailureKind::None);
    options.maxHeaderBytes = 2048;
    EXPECT_EQ(failureOf(server.url(), options), HttpFailureKind::TooLarge);
}

// The stall bound is about the pace of every byte, headers and chunk framing included: an
// answer whose bytes keep coming well above one a second arrives, however long it takes and
// whichever part of it trickles.
TEST(HttpRequestBounds, AnAnswerTricklingAboveTheStallPaceArrives) {
    const struct {
        const char* name;
        TricklePart part;
    } cases[] = {
        {"body", TricklePart::Body},
        {"status line and headers", TricklePart::Head},
        {"chunked, framing and all", TricklePart::ChunkedWhole},
    };
    for (const bool keepRequestHeaders : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (keepRequestHeaders ? "" : ", no request headers"));
            RawServerOptions serverOptions;
            serverOptions.trickleInterval = 30ms;
            serverOptions.trickleBody = "<a>0123</a>";
            serverOptions.tricklePart = c.part;
            RawSocketServer server(RawFault::Trickle, serverOptions);
            const HttpResult received = runJob(server.url(), keepRequestHeaders);
            EXPECT_FALSE(received.failure) << toString(received.failure.kind);
            EXPECT_EQ(received.response.status, 200);
            EXPECT_EQ(received.response.decoded.text, serverOptions.trickleBody);
        }
    }
}

TEST(HttpRequestBounds, SilenceOrATrickleBelowOneByteASecondIsAStall) {
    for (const bool keepRequestHeaders : {true, false}) {
        SCOPED_TRACE(keepRequestHeaders ? "request headers kept" : "no request headers");
        RawServerOptions slow;
        slow.trickleInterval = 3s;
        RawSocketServer trickle(RawFault::Trickle, slow);
        EXPECT_EQ(runJob(trickle.url(), keepRequestHeaders).failure.kind, HttpFailureKind::Stall);
        // Told at its bound, give or take a look's interval: not at twice the bound, as when
        // the bytes of the request, first seen at a look that late, counted as moving then.
        RawSocketServer silent(RawFault::NeverAnswer);
        const HttpResult stalled = runJob(silent.url(), keepRequestHeaders);
        EXPECT_EQ(stalled.failure.kind, HttpFailureKind::Stall);
        EXPECT_LT(stalled.elapsed, std::chrono::milliseconds(shortBounds().stallTimeout) * 3 / 2);
    }
}

TEST(HttpRequestBounds, SteadyTrickleEndsAtTheTransferBound) {
    // A steady trickle well above the stall pace; only the whole-transfer bound ends it.
    RawServerOptions serverOptions;
    serverOptions.trickleInterval = 50ms;
    serverOptions.announcedLength = 100'000;
    RawSocketServer server(RawFault::Trickle, serverOptions);
    HttpOptions options = shortBounds();
    options.transferTimeout = 1500ms;
    EXPECT_EQ(failureOf(server.url(), options), HttpFailureKind::TransferTimeout);
}

// A server may answer before it reads the request's body (and HTTP/2 could then lose the
// answer); over HTTP/1.1 the answer is read whole, even for a large request.
TEST(HttpRequest, KeepsAnAnswerSentBeforeTheRequestBodyWasRead) {
    RawSocketServer server(RawFault::EarlyAnswer);
    const std::string large = "<Request>" + std::string(200'000, 'x') + "</Request>";
    const HttpResponse received = post(server.url(), large);
    EXPECT_EQ(received.status, 200);
    EXPECT_EQ(received.decoded.text, RawSocketServer::bodyStart());
    EXPECT_EQ(server.received().rfind("POST /xml.asp HTTP/1.1\r\n", 0), 0u);
}

// A cancel from another thread ends a transfer that would otherwise wait for its bounds.
TEST(HttpRequest, ACancelFromAnotherThreadEndsTheTransfer) {
    RawSocketServer server(RawFault::NeverAnswer);
    std::atomic<bool> cancel{false};
    HttpOptions options = shortBounds();
    options.stallTimeout = 60s;
    std::thread canceller([&] {
        // Once the request is in, so that the transfer is truly under way.
        while (server.received().find("<Request/>") == std::string::npos)
            std::this_thread::sleep_for(5ms);
        cancel = true;
    });
    HttpRequest request(options);
    request.setCancelFlag(&cancel);
    request.open("post", server.url(), false);
    try {
        request.send("<Request/>");
        ADD_FAILURE() << "a cancelled transfer brought an answer";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpFailureKind::Cancelled);
    }
    canceller.join();
    EXPECT_EQ(request.responseText(), "");
}

}  // namespace
}  // namespace pelmatic
