/*
 * Times how long the window's process takes to end once it is told to close in the middle of an
 * exchange. timeEnding spawns the window with its stdout on a pipe, plays its HTTP server on a
 * thread, reads the clock value the window printed just before closing, and subtracts it from the
 * moment waitpid returned. The function ending repeats this under manual timing and keeps the
 * worst round in a counter. The targets find that counter by the benchmark's name, so names in the
 * registration and in the targets have to change together.
 */
#include "ClosingBenchmarks.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "LoopbackListener.h"

extern char** environ;

namespace pelmatic::bench {

namespace {

using Clock = std::chrono::steady_clock;

// An answer whose DOCTYPE declares 400,000 entities (some 8 MB), none of them used.
const std::string& doctypeAnswer() {
    // Built once, on the first "close" round, by the server thread. The time this takes is not
    // measured, as the clock value comes from the window's later close.
    static const std::string answer = [] {
        std::string body = "<?xml version=\"1.0\"?>\n<!DOCTYPE RecordSet [\n";
        for (int i = 0; i < 400'000; ++i)
            body += "<!ENTITY entity" + std::to_string(i) + " \"value\">\n";
        body += "]>\n<RecordSet><Record/></RecordSet>\n";
        return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n"
               "Content-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }();
    return answer;
}

struct Ending {
    double seconds = 0;
    bool busy = false;
};

// Starts the closing window against a server of its own that holds the answer ("exit") or
// sends the DOCTYPE answer and then tells the window ("close"); the seconds from the window's
// close to its process's end.
std::optional<Ending> timeEnding(bool byExit) {
    int port = 0;
    const int listener = listenOnLoopback(4, port);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/xml.asp";
    int output[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the copy that adddup2 makes on its stdout
    // does not carry the flag and survives the exec.
    if (::pipe2(output, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const char* mode = byExit ? "exit" : "close";
    char* const args[] = {const_cast<char*>(PELMATIC_BENCH_CLOSING_WINDOW),
                          const_cast<char*>(url.c_str()), const_cast<char*>(mode), nullptr};
    pid_t child = -1;
    const int spawned =
        posix_spawn(&child, PELMATIC_BENCH_CLOSING_WINDOW, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(output[0]);
        ::close(listener);
        return std::nullopt;
    }

    // The one connection: read the request's head and body, then answer or hold.
    std::thread server([&] {
        pollfd watched{listener, POLLIN, 0};
        if (::poll(&watched, 1, 30'000) <= 0) return;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        std::string request;
        char buffer[16384];
        // Unknown until the blank line arrives, so the loop goes on reading. With the head ending
        // at offset 120 and a content length of 300, needed becomes 120 + 4 + 300 = 424 bytes.
        std::size_t needed = std::string::npos;
        while (request.size() < needed) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, std::size_t(got));
            const std::size_t head = request.find("\r\n\r\n");
            if (head != std::string::npos)
                needed = head + 4 + contentLength(std::string_view(request).substr(0, head));
        }
        if (!byExit) {
            const std::string& answer = doctypeAnswer();
            for (std::size_t sent = 0; sent < answer.size();) {
                const ssize_t n =
                    ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += std::size_t(n);
            }
            // Told once the window's side has taken every byte: its parse is then under way.
            int unsent = 1;
            while (::ioctl(connection, SIOCOUTQ, &unsent) == 0 && unsent > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ::kill(child, SIGUSR1);
        }
        // Held open until the window's process has gone.
        while (::recv(connection, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(connection);
    });

    // The read loop ends at end of file, which needs every write end closed: the parent's was
    // closed right after the spawn, the child's goes when its process ends.
    std::string said;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(output[0], buffer, sizeof buffer)) > 0) said.append(buffer, got);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Taken before the cleanup, so that joining the server does not count.
    const auto ended = Clock::now();
    ::close(output[0]);
    ::shutdown(listener, SHUT_RDWR);
    // The thread uses this function's locals by reference and must end before they go. The
    // shutdown wakes it if it still waits for a connection; otherwise the child's end closes the
    // connection it reads from.
    server.join();
    ::close(listener);

    long long closingNs = 0;
    int busy = 0;
    if (std::sscanf(said.c_str(), "closing_ns=%lld busy=%d", &closingNs, &busy) != 2 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    const Clock::time_point closing{std::chrono::nanoseconds(closingNs)};
    return Ending{std::chrono::duration<double>(ended - closing).count(), busy != 0};
}

void ending(benchmark::State& state, bool byExit) {
    double worst = 0;
    bool allBusy = true;
    for (auto _ : state) {
        const std::optional<Ending> ended = timeEnding(byExit);
        // A failed round stops the benchmark: without the printed line and a zero exit status
        // there is no time to report.
        if (!ended) return state.SkipWithError("the closing window did not report its close");
        state.SetIterationTime(ended->seconds);
        worst = std::max(worst, ended->seconds);
        allBusy = allBusy && ended->busy;
    }
    // The reported time is an average over the rounds, which could hide one slow ending;
    // busy_at_close is 1 only if the exchange was still running at the close in every round.
    state.counters["worst_s"] = worst;
    state.counters["busy_at_close"] = allBusy ? 1 : 0;
}

}  // namespace

void registerClosingBenchmarks() {
    benchmark::RegisterBenchmark("end/exitDuringExchange", ending, true)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("end/closeDuringDoctypeParse", ending, false)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
}

std::vector<Target> closingTargets() {
    return {
        {"end: Exit during an exchange", "worst seconds from Exit to the process's end",
         counterValue("end/exitDuringExchange", "worst_s"), 1},
        {"end: close during an 8 MB DOCTYPE parse", "worst seconds from close to the end",
         counterValue("end/closeDuringDoctypeParse", "worst_s"), 1},
    };
}

}  // namespace pelmatic::bench
