// The sandbox's service over real loopback connections: libcurl (the client's own HTTP
// component) for the verification, cpp-httplib's client for the refusals, raw sockets for the
// bounds.
#include <gtest/gtest.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "SandboxFixture.h"
#include "http/HttpRequest.h"
#include "request/RequestComposer.h"
#include "sandbox/SandboxAnswer.h"
#include "xml/XmlDocument.h"

namespace pelmatic::test {
namespace {

// A TCP connection to 127.0.0.1:port, or -1 with errno set.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void sendAll(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

std::string errorCode(const std::string& body) {
    XmlDocument document;
    if (!document.loadXML(body) || !document.documentElement().hasName("Error")) return "-";
    return document.documentElement().childNodes().item(0).Text();
}

TEST(SandboxServer, AnswersAVerificationOnEachOfItsThreeEndpoints) {
    RunningSandbox sandbox;
    const std::vector<std::string> urls = sandbox.urls();
    ASSERT_EQ(urls.size(), 3u);
    EXPECT_EQ(urls[0].rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_EQ(urls[1].rfind("https://127.0.0.1:", 0), 0u);
    EXPECT_EQ(urls[2].rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_EQ(std::set<std::string>(urls.begin(), urls.end()).size(), 3u);

    const std::string request = CreateSendingXML(sampleRecord());
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        HttpOptions options;
        options.caBundlePath = sandbox.authorityFile();
        HttpRequest http(options);
        http.open("POST", url);
        http.send(request);
        EXPECT_EQ(http.status(), 200);
        EXPECT_EQ(http.contentType(), "text/xml; charset=utf-8");
        EXPECT_EQ(http.responseText(), sandbox::answerVerification(request, "2026-01-31").body);
    }
    // One line a request: the status, the method, the path and the bytes in and out.
    const auto lines = sandbox.logLinesOnceThereAre(3);
    ASSERT_EQ(lines.size(), 3u);
    const std::string answerSize =
        std::to_string(sandbox::answerVerification(request, "2026-01-31").body.size());
    for (const std::string& line : lines)
        EXPECT_NE(line.find(" 200 POST /xml.asp in=" + std::to_string(request.size()) +
                            " out=" + answerSize + " "),
                  std::string::npos)
            << line;
}

TEST(SandboxServer, TheHttpsEndpointIsTrustedThroughItsAuthorityOnly) {
    RunningSandbox sandbox;
    HttpRequest http;  // the system's store alone
    http.open("POST", sandbox.urls()[1]);
    EXPECT_THROW(http.send(CreateSendingXML(sampleRecord())), HttpError);
    EXPECT_TRUE(sandbox.logLines().empty());
}

TEST(SandboxServer, RefusesOtherPathsMethodsAndBodiesOverTheLimit) {
    RunningSandbox sandbox;
    httplib::Client client("127.0.0.1", sandbox.server().httpPort());
    const std::string tooLarge((1 << 20) + 1, 'x');
    const std::string largest = "<a>" + std::string((1 << 20) - 7, 'x') + "</a>";
    struct Case {
        const char* what;
        std::function<httplib::Result()> send;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"GET", [&] { return client.Get("/xml.asp"); }, 405, "MethodNotAllowed"},
        {"PUT", [&] { return client.Put("/xml.asp", "<a/>", "text/xml"); }, 405,
         "MethodNotAllowed"},
        {"DELETE", [&] { return client.Delete("/xml.asp"); }, 405, "MethodNotAllowed"},
        {"another path", [&] { return client.Post("/other.asp", "<a/>", "text/xml"); }, 404,
         "NotFound"},
        {"the path in another case", [&] { return client.Post("/XML.asp", "<a/>", "text/xml"); },
         404, "NotFound"},
        {"a body of 1 MiB and a byte",
         [&] { return client.Post("/xml.asp", tooLarge, "text/xml"); }, 413, "RequestTooLarge"},
        {"a chunked body of 1 MiB and a byte",
         [&] {
             return client.Post(
                 "/xml.asp",
                 [&](std::size_t offset, httplib::DataSink& sink) {
                     if (offset < tooLarge.size())
                         sink.write(tooLarge.data() + offset,
                                    std::min<std::size_t>(65536, tooLarge.size() - offset));
                     else
                         sink.done();
                     return true;
                 },
                 "text/xml");
         },
         413, "RequestTooLarge"},
        // Exactly at the limit: read, and answered as a request of the wrong layout.
        {"a body of exactly 1 MiB", [&] { return client.Post("/xml.asp", largest, "text/xml"); },
         400, "NotTheRecordLayout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const httplib::Result result = c.send();
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->get_header_value("Content-Type"), "text/xml; charset=utf-8");
        EXPECT_EQ(errorCode(result->body), c.code) << result->body;
        if (c.status == 405) {
            EXPECT_EQ(result->get_header_value("Allow"), "POST");
        }
    }
    // The service still answers after all of them.
    const auto after = client.Post("/xml.asp", CreateSendingXML(sampleRecord()), "text/xml");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

// The listening sockets of this process, as the kernel lists them: local address and port.
std::set<std::string> ownListeningSockets() {
    std::set<std::string> inodes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<std::string> listening;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream file(table);
        std::string line;
        std::getline(file, line);  // the header
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            if (state == "0A" && inodes.count(inode)) listening.insert(local);
        }
    }
    return listening;
}

std::string loopbackEntry(int port) {
    char text[32];
    std::snprintf(text, sizeof text, "0100007F:%04X", port);
    return text;
}

// How many connections wait in the system's queue of the listening socket on 127.0.0.1:port.
int connectionsQueued(int port) {
    std::ifstream file("/proc/self/net/tcp");
    std::string line;
    std::getline(file, line);
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (state == "0A" && local == loopbackEntry(port))
            return int(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16));
    }
    return -1;
}

TEST(SandboxServer, ListensOnLoopbackOnlyAndStopsListeningWhenStopped) {
    std::set<std::string> before = ownListeningSockets();
    RunningSandbox sandbox;
    std::set<std::string> added;
    for (const std::string& local : ownListeningSockets())
        if (!before.count(local)) added.insert(local);
    sandbox::SandboxServer& server = sandbox.server();
    EXPECT_EQ(added, (std::set<std::string>{loopbackEntry(server.httpPort()),
                                            loopbackEntry(server.httpsPort()),
                                            loopbackEntry(server.secondHttpPort())}));

    server.stop();
    for (const int port : {server.httpPort(), server.httpsPort(), server.secondHttpPort()}) {
        EXPECT_EQ(connectTo(port), -1) << port;
        EXPECT_EQ(errno, ECONNREFUSED) << port;
    }
}

TEST(SandboxServer, APortInUseIsReported) {
    RunningSandbox first;
    sandbox::SandboxSettings settings;
    settings.httpPort = first.server().httpPort();
    EXPECT_THROW(RunningSandbox{settings}, std::runtime_error);
}

TEST(SandboxServer, ConnectionsOverTheLimitWaitTheirTurn) {
    sandbox::SandboxSettings settings;
    settings.maxConnections = 1;
    settings.readTimeout = std::chrono::seconds(300);  // the held request is released by the test
    RunningSandbox sandbox(settings);
    const int port = sandbox.server().httpPort();

    // A request begun and held: its body is announced, not yet sent.
    const std::string body = CreateSendingXML(sampleRecord());
    const int held = connectTo(port);
    ASSERT_GE(held, 0);
    sendAll(held,
            "POST /xml.asp HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n");
    // The held connection has the worker before the other one arrives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sandbox.server().connectionsBeingServed() == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(sandbox.server().connectionsBeingServed(), 1u);

    auto waiting = std::async(std::launch::async, [&] {
        HttpRequest http;
        http.open("POST", sandbox.urls()[2]);  // another port: the limit is over all of them
        http.send(body);
        return http.status();
    });
    // The one worker is busy with the held request: the other waits (however long we look).
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_TRUE(sandbox.logLines().empty());

    sendAll(held, body);
    char reply[16] = {};
    EXPECT_GT(::recv(held, reply, sizeof reply - 1, MSG_WAITALL), 0);
    EXPECT_EQ(std::string(reply).rfind("HTTP/1.1 200", 0), 0u) << reply;
    ::close(held);
    EXPECT_EQ(waiting.get(), 200);
    EXPECT_EQ(sandbox.logLinesOnceThereAre(2).size(), 2u);
}

TEST(SandboxServer, ConnectionsBeyondThoseWaitingAreLeftToTheSystemsQueue) {
    sandbox::SandboxSettings settings;
    settings.maxConnections = 1;
    settings.readTimeout = std::chrono::seconds(300);  // the held request is released by the test
    RunningSandbox sandbox(settings);
    const int port = sandbox.server().httpPort();

    // One served (held), one accepted and waiting, one accepted at the door: the fourth is
    // not accepted at all while they are there.
    const int held = connectTo(port);
    ASSERT_GE(held, 0);
    sendAll(held, "POST /xml.asp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n");
    std::vector<int> others;
    for (int i = 0; i < 3; ++i) others.push_back(connectTo(port));
    for (const int fd : others) ASSERT_GE(fd, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (connectionsQueued(port) != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(connectionsQueued(port), 1);

    // Released, every one of them is taken and answered or closed.
    sendAll(held, "0123456789");
    for (int& fd : others) ::close(fd);
    char reply[16] = {};
    EXPECT_GT(::recv(held, reply, sizeof reply - 1, MSG_WAITALL), 0);
    EXPECT_EQ(std::string(reply).rfind("HTTP/1.1 400", 0), 0u) << reply;
    ::close(held);
    while (connectionsQueued(port) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(connectionsQueued(port), 0);
}

}  // namespace
}  // namespace pelmatic::test

namespace pelmatic::test {
namespace {

// Everything the server sends on fd until it closes the connection; nullopt when it has not
// closed within the safety bound (30 s), which no bound of these tests comes near.
std::optional<std::string> readUntilClosed(int fd) {
    std::string received;
    const auto safety = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < safety) {
        pollfd watched{fd, POLLIN, 0};
        if (::poll(&watched, 1, 100) <= 0) continue;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return received;
        received.append(buffer, std::size_t(got));
    }
    return std::nullopt;
}

// Framing that cannot be trusted is refused from the headers alone, and the connection closed:
// Content-Length headers that disagree, and a body announced over the limit (never sent).
TEST(SandboxServerFraming, RefusesFromTheHeadersAndCloses) {
    RunningSandbox sandbox;
    const struct {
        const char* name;
        const char* headers;
        const char* status;
        const char* code;
    } cases[] = {
        {"two lengths", "Content-Length: 10\r\nContent-Length: 11\r\n", "400", "BadRequest"},
        {"a list of two lengths", "Content-Length: 10, 11\r\n", "400", "BadRequest"},
        {"a length that is no number", "Content-Length: ten\r\n", "400", "BadRequest"},
        {"1 GB announced, none sent", "Content-Length: 1000000000\r\n", "413", "RequestTooLarge"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connectTo(sandbox.server().httpPort());
        ASSERT_GE(fd, 0);
        sendAll(fd,
                std::string("POST /xml.asp HTTP/1.1\r\nHost: 127.0.0.1\r\n") + c.headers + "\r\n");
        const std::optional<std::string> answer = readUntilClosed(fd);
        ::close(fd);
        ASSERT_TRUE(answer) << "the connection was kept open";
        EXPECT_EQ(answer->rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << *answer;
        EXPECT_NE(answer->find("Connection: close"), std::string::npos) << *answer;
        EXPECT_EQ(errorCode(answer->substr(answer->find("\r\n\r\n") + 4)), c.code);
    }
    // The same length twice is one length: the body is read.
    httplib::Client client("127.0.0.1", sandbox.server().httpPort());
    const std::string body = CreateSendingXML(sampleRecord());
    const auto same = client.Post("/xml.asp",
                                  {{"Content-Length", std::to_string(body.size())},
                                   {"Content-Length", std::to_string(body.size())}},
                                  body, "text/xml");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, 200);
}

// A client that is slow at any point is let go, and the workers it held serve others: one that
// sends nothing, one whose headers keep coming a byte at a time past their bound, over http and
// over https (before the handshake, whose bytes it never sends).
TEST(SandboxServerBounds, SlowClientsAreLetGo) {
    sandbox::SandboxSettings settings;
    settings.idleTimeout = std::chrono::milliseconds(200);
    settings.headerTimeout = std::chrono::milliseconds(400);
    RunningSandbox sandbox(settings);
    const auto dripHeaders = [](int fd) {
        sendAll(fd, "POST /xml.asp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
        // A byte every 20 ms, steadily, until the server ends it (at most 30 s of it).
        for (int i = 0; i < 1500; ++i) {
            pollfd watched{fd, POLLIN, 0};
            if (::poll(&watched, 1, 20) > 0) return;
            if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) return;
        }
    };
    const struct {
        const char* name;
        int port;
        bool drip;
    } cases[] = {
        {"silent over http", sandbox.server().httpPort(), false},
        {"silent over https", sandbox.server().httpsPort(), false},
        {"headers dripping", sandbox.server().httpPort(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connectTo(c.port);
        ASSERT_GE(fd, 0);
        if (c.drip) dripHeaders(fd);
        const std::optional<std::string> answer = readUntilClosed(fd);
        ::close(fd);
        EXPECT_TRUE(answer) << "the connection was kept open";
    }
}

// A stop ends every connection at once, whatever its client is doing: silent, in the middle of
// its headers, or in the middle of a body it announced.
TEST(SandboxServerBounds, AStopEndsEveryConnectionWhateverItsClientDoes) {
    sandbox::SandboxSettings settings;
    settings.idleTimeout = std::chrono::minutes(5);
    settings.headerTimeout = std::chrono::minutes(5);
    settings.readTimeout = std::chrono::minutes(5);
    RunningSandbox sandbox(settings);
    const int port = sandbox.server().httpPort();
    std::vector<int> clients;
    for (const char* sent : {"", "POST /xml.asp HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                             "POST /xml.asp HTTP/1.1\r\nContent-Length: 100\r\n\r\n<a>"}) {
        clients.push_back(connectTo(port));
        ASSERT_GE(clients.back(), 0);
        if (*sent) sendAll(clients.back(), sent);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sandbox.server().connectionsBeingServed() < clients.size() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(sandbox.server().connectionsBeingServed(), clients.size());

    auto stopped = std::async(std::launch::async, [&] { sandbox.server().stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    for (const int fd : clients) {
        EXPECT_TRUE(readUntilClosed(fd));
        ::close(fd);
    }
}

}  // namespace
}  // namespace pelmatic::test
