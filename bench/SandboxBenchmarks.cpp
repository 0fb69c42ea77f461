// The sandbox beside a bare cpp-httplib server that returns a fixed answer of the same size:
// one verification after another, and 8 clients at once; and the sandbox's own answer time
// while 64 slow clients try to hold it. Both are asked by the client's own
// HTTP component, a fresh request (and connection) each time, as the window asks.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BenchTable.h"
#include "http/HttpRequest.h"
#include "request/RequestComposer.h"
#include "sandbox/CertificateMaker.h"
#include "sandbox/SandboxAnswer.h"
#include "sandbox/SandboxServer.h"

namespace {

using namespace pelmatic;

constexpr const char* date = "2026-01-31";
constexpr int clients = 8;
constexpr int requestsPerClient = 25;

const std::string& requestBody() {
    static const std::string body = [] {
        InputFieldSet fields;
        fields.customerId = "C-42";
        fields.phone = "(217) 555-0142";
        fields.fullName = "Dr. Jane Q. Public Jr.";
        fields.company = "Acme & Sons";
        fields.address = "12 Main Street";
        fields.city = "Springfield";
        fields.state = "IL";
        fields.zip = "62701";
        fields.plus4 = "1234";
        return CreateSendingXML(fields);
    }();
    return body;
}

// The sandbox as it runs, its log written (to /dev/null) as it would be to a terminal.
class SandboxUnderTest {
  public:
    SandboxUnderTest() : devNull_(std::fopen("/dev/null", "w")) {
        sandbox::SandboxSettings settings;
        settings.tlsIdentity =
            sandbox::makeIdentity({"bench", "127.0.0.1", "IP:127.0.0.1", -3600, 3600, false, 0});
        settings.databaseDate = date;
        settings.log = [out = devNull_](std::string_view line) {
            std::fprintf(out, "%.*s\n", int(line.size()), line.data());
        };
        server_ = std::make_unique<sandbox::SandboxServer>(std::move(settings));
    }
    ~SandboxUnderTest() {
        server_.reset();
        std::fclose(devNull_);
    }
    std::string url() const { return server_->urls()[0]; }
    int port() const { return server_->httpPort(); }

  private:
    FILE* devNull_;
    std::unique_ptr<sandbox::SandboxServer> server_;
};

// The yardstick: cpp-httplib as it comes, answering every POST with the same bytes.
class BareServer {
  public:
    explicit BareServer(std::string answer) : answer_(std::move(answer)) {
        server_.Post("/xml.asp", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(answer_, "text/xml; charset=utf-8");
        });
        // With the sandbox's one change to httplib's listening: a backlog of the system's most
        // rather than 5, without which 8 clients connecting at once would have connections
        // dropped and retried a second later, and the comparison would measure that.
        server_.set_socket_options([this](socket_t socket) {
            httplib::default_socket_options(socket);
            listening_ = socket;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("the bare server could not bind");
        ::listen(listening_, SOMAXCONN);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~BareServer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/xml.asp"; }

  private:
    std::string answer_;
    httplib::Server server_;
    int port_ = 0;
    int listening_ = -1;
    std::thread thread_;
};

const SandboxUnderTest& sandboxServer() {
    static const SandboxUnderTest server;
    return server;
}

const BareServer& bareServer() {
    static const BareServer server(sandbox::answerVerification(requestBody(), date).body);
    return server;
}

void verifyOnce(const std::string& url) {
    HttpRequest http;
    http.open("POST", url);
    http.send(requestBody());
    if (http.status() != 200) throw std::runtime_error("the server did not answer 200");
}

void oneVerification(benchmark::State& state, std::string url) {
    for (auto _ : state) verifyOnce(url);
}

void concurrentClients(benchmark::State& state, std::string url) {
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&] {
                for (int i = 0; i < requestsPerClient; ++i) verifyOnce(url);
            });
        for (std::thread& thread : threads) thread.join();
    }
    state.counters["requests_per_s"] = benchmark::Counter(
        double(state.iterations()) * clients * requestsPerClient, benchmark::Counter::kIsRate);
}

// 64 clients that each send a byte of a request every 10 s, opening a new connection whenever
// the sandbox lets one go, and good verifications meanwhile: the worst wait of a good one. The
// good ones span more than a header bound, so that the slow clients are cut and come back.
void slowClients(benchmark::State& state, std::string url, int port) {
    constexpr int slow = 64;
    std::atomic<bool> stopping{false};
    std::vector<std::thread> drippers;
    for (int c = 0; c < slow; ++c)
        drippers.emplace_back([&stopping, port] {
            while (!stopping) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(static_cast<uint16_t>(port));
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                    ::close(fd);
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                const std::string request = "POST /xml.asp HTTP/1.1\r\nHost: 127.0.0.1\r\n";
                for (std::size_t sent = 0; !stopping && sent < request.size(); ++sent) {
                    if (::send(fd, request.data() + sent, 1, MSG_NOSIGNAL) != 1) break;
                    // 10 s to the next byte, watching for the sandbox's close meanwhile.
                    pollfd watched{fd, POLLIN, 0};
                    bool closed = false;
                    for (int slice = 0; slice < 100 && !stopping && !closed; ++slice)
                        closed = ::poll(&watched, 1, 100) > 0;
                    if (closed) break;
                }
                ::close(fd);
            }
        });
    // Every dripper connected and holding a connection before the first good request.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double worst = 0;
    std::vector<double> waits;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        verifyOnce(url);
        const double wait =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        waits.push_back(wait);
        worst = std::max(worst, wait);
        state.SetIterationTime(wait);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stopping = true;
    for (std::thread& dripper : drippers) dripper.join();
    std::sort(waits.begin(), waits.end());
    state.counters["worst_ms"] = worst * 1e3;
    state.counters["median_ms"] = waits[waits.size() / 2] * 1e3;
    state.counters["worst_s"] = worst;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pelmatic::bench;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string sandboxUrl = sandboxServer().url(), bareUrl = bareServer().url();
    // Each pair runs alternately, so that a slower moment of the machine falls on both.
    for (int round = 0; round < 3; ++round) {
        benchmark::RegisterBenchmark("sandbox/verification", oneVerification, sandboxUrl)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.3);
        benchmark::RegisterBenchmark("reference/bareHttplib", oneVerification, bareUrl)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.3);
    }
    for (int round = 0; round < 3; ++round) {
        benchmark::RegisterBenchmark("sandbox/8clients", concurrentClients, sandboxUrl)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.5);
        benchmark::RegisterBenchmark("reference/bareHttplib8clients", concurrentClients, bareUrl)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.5);
    }
    // Some 8 s of good requests: past the header bound (5 s) that lets the slow ones go.
    benchmark::RegisterBenchmark("sandbox/64slowClients", slowClients, sandboxUrl,
                                 sandboxServer().port())
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(80);
    const std::vector<Target> targets{
        {"9 sandbox verification", "sandbox / bare cpp-httplib, same answer size",
         timeRatio("sandbox/verification", "reference/bareHttplib"), 1.5},
        // Time for the same work at 8 clients: at most 1.25 is at least 0.8 of the throughput.
        {"9 sandbox 8 clients", "bare throughput / sandbox's (<= 1.25: >= 0.8x)",
         timeRatio("sandbox/8clients", "reference/bareHttplib8clients"), 1.25},
        {"sandbox 64 slow clients", "worst seconds to answer a good request (< 0.1)",
         counterValue("sandbox/64slowClients", "worst_s"), 0.1},
    };
    const int status = runAndReport(argc, argv, targets);
    curl_global_cleanup();
    return status;
}
