#include "http/HttpRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "LoopbackHttpServer.h"
#include "RawSocketServer.h"
#include "TestCertificates.h"

namespace pelmatic {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::CannedAnswer;
using test::LoopbackHttpServer;
using test::RawFault;
using test::RawServerOptions;
using test::RawSocketServer;
using test::TestCertificates;
using test::xmlAnswer;

HttpOptions shortBounds() {
    HttpOptions options;
    options.connectTimeout = 800ms;
    options.stallTimeout = 1s;
    options.caBundlePath = TestCertificates::shared().authorityFile();
    return options;
}

struct Answer {
    long status = 0;
    std::string text;
    std::string contentType;
};

// One whole request: open, send, and what came back.
Answer post(const std::string& url, std::string_view body, HttpOptions options = shortBounds()) {
    HttpRequest request(options);
    request.open("post", url, false);
    request.send(body);
    return {request.status(), request.responseText(), request.contentType()};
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
        const Answer answer = post(server.url(), body);
        EXPECT_EQ(answer.status, 200);
        ASSERT_EQ(server.requestCount(), before + 1);
        const test::ReceivedRequest received = server.requests().back();
        EXPECT_EQ(received.method, "POST");
        EXPECT_EQ(received.path, "/xml.asp");
        EXPECT_TRUE(received.body == body)
            << "the server received " << received.body.size() << " bytes of " << body.size();
        EXPECT_EQ(received.header("Content-Type"), "text/xml; charset=utf-8");
        EXPECT_EQ(received.header("Content-Length"), std::to_string(body.size()));
        EXPECT_EQ(received.header("Expect"), std::nullopt);
    }
}

TEST(HttpRequest, ReadsEveryStatusWithItsBodyAndFollowsNoRedirect) {
    LoopbackHttpServer elsewhere;
    LoopbackHttpServer server;
    for (const int status : {200, 201, 301, 302, 307, 400, 404, 500, 503}) {
        SCOPED_TRACE(status);
        CannedAnswer answer = xmlAnswer("<Status>" + std::to_string(status) + "</Status>", status);
        answer.headers.emplace_back("Location", elsewhere.url());
        server.answerWith(answer);
        const Answer received = post(server.url(), "<Request/>");
        EXPECT_EQ(received.status, status);
        EXPECT_EQ(received.text, answer.body);
        EXPECT_EQ(received.contentType, "text/xml; charset=utf-8");
    }
    EXPECT_EQ(elsewhere.connectionCount(), 0u);
}

TEST(HttpRequest, DecodesTheAnswerByItsContentType) {
    LoopbackHttpServer server;
    const struct {
        const char* contentType;
        std::string body;
        std::string text;
    } cases[] = {
        {"text/xml; charset=ISO-8859-1", "<a>caf\xE9</a>", "<a>caf\xC3\xA9</a>"},
        {"application/xml; charset=\"windows-1252\"", "<a>\x80</a>", "<a>\xE2\x82\xAC</a>"},
        {"text/xml", "\xFF\xFE<\0a\0/\0>\0"s, "<a/>"},
        {"text/xml", "\xEF\xBB\xBF<a>\xFF</a>", "<a>\xEF\xBF\xBD</a>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentType);
        CannedAnswer answer = xmlAnswer(c.body);
        answer.contentType = c.contentType;
        server.answerWith(answer);
        const Answer received = post(server.url(), "<Request/>");
        EXPECT_EQ(received.contentType, c.contentType);
        EXPECT_EQ(received.text, c.text);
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
    const std::vector<std::string> urls = {
        "ftp://" + hostPort + "/xml.asp", "gopher://" + hostPort + "/xml.asp",
        "dict://" + hostPort + "/xml.asp", "telnet://" + hostPort, "file:///etc/hostname"};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        EXPECT_THROW(post(url, "<Request/>"), HttpError);
    }
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST(HttpRequest, TrustsATestAuthorityOnlyWhenGivenIt) {
    LoopbackHttpServer server(TestCertificates::shared().loopback());
    server.answerWith(xmlAnswer("<Secure/>"));
    EXPECT_EQ(post(server.url(), "<Request/>").text, "<Secure/>");

    HttpOptions systemStoreOnly = shortBounds();
    systemStoreOnly.caBundlePath.clear();
    try {
        post(server.url(), "<Request/>", systemStoreOnly);
        ADD_FAILURE() << "a certificate of an unknown authority was accepted";
    } catch (const HttpError& error) {
        EXPECT_NE(std::string(error.what()).find("certificate"), std::string::npos) << error.what();
    }
    EXPECT_EQ(server.requestCount(), 1u);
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
                    EXPECT_NE(std::string(error.what()).find("larger than the limit of 10000"),
                              std::string::npos)
                        << error.what();
                }
                EXPECT_EQ(request.responseText(), "");
            }
        }
    }
}

// A size announced over the cap is refused as soon as the headers are in, not after waiting
// for a body that may never come.
TEST(HttpRequest, RefusesAnAnnouncedOversizeBeforeTheBody) {
    RawServerOptions serverOptions;
    serverOptions.trickleInterval = 3000ms;
    serverOptions.announcedLength = std::size_t{1} << 30;
    RawSocketServer server(RawFault::Trickle, serverOptions);
    HttpOptions options = shortBounds();
    options.stallTimeout = 5s;
    options.maxResponseBytes = 10'000;
    const auto start = std::chrono::steady_clock::now();
    try {
        post(server.url(), "<Request/>", options);
        ADD_FAILURE() << "an announced oversize answer was accepted";
    } catch (const HttpError& error) {
        EXPECT_NE(std::string(error.what()).find("larger than the limit"), std::string::npos)
            << error.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

// The stall bound is about silence, not about the whole transfer: an answer whose bytes keep
// coming, each well within the bound, arrives although it takes longer than the bound.
TEST(HttpRequest, StallBoundCountsFromTheLastByte) {
    RawServerOptions serverOptions;
    serverOptions.trickleInterval = 50ms;
    serverOptions.trickleBody = "<a>0123456789</a>";
    RawSocketServer server(RawFault::Trickle, serverOptions);
    HttpOptions options = shortBounds();
    options.stallTimeout = 1s;
    const auto start = std::chrono::steady_clock::now();
    const Answer received = post(server.url(), "<Request/>", options);
    EXPECT_GT(std::chrono::steady_clock::now() - start, options.stallTimeout);
    EXPECT_EQ(received.text, serverOptions.trickleBody);
}

TEST(HttpRequestBounds, SteadyTrickleEndsAtTheTransferBound) {
    // A byte just inside every stall bound keeps the transfer "moving"; only the whole-transfer
    // bound ends it.
    RawServerOptions serverOptions;
    serverOptions.trickleInterval = 100ms;
    serverOptions.announcedLength = 100'000;
    RawSocketServer server(RawFault::Trickle, serverOptions);
    HttpOptions options = shortBounds();
    options.stallTimeout = 1s;
    options.transferTimeout = 1200ms;
    const auto start = std::chrono::steady_clock::now();
    try {
        post(server.url(), "<Request/>", options);
        ADD_FAILURE() << "a never-ending trickle was accepted";
    } catch (const HttpError& error) {
        EXPECT_NE(std::string(error.what()).find("timed out"), std::string::npos) << error.what();
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 1200ms);
    EXPECT_LT(waited, 5000ms);
}

}  // namespace
}  // namespace pelmatic
