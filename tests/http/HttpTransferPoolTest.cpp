#include "http/HttpTransferPool.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "AnswerLatch.h"
#include "LoopbackHttpServer.h"
#include "RefusingPort.h"

namespace pelmatic {

inline void PrintTo(HttpFailureKind kind, std::ostream* out) { *out << toString(kind); }

namespace {

using namespace std::chrono_literals;
using test::LoopbackHttpServer;
using test::ReceivedRequest;

HttpOptions shortBounds() {
    HttpOptions options;
    options.connectTimeout = 800ms;
    options.stallTimeout = 1s;
    return options;
}

// Holds each request until `width` of them are in the server at once, so a pool that runs
// fewer at a time would never get an answer (and the safety bound would fail the test).
class Rendezvous {
  public:
    explicit Rendezvous(std::size_t width) : width_(width) {}

    bool meet() {
        std::unique_lock lock(mutex_);
        const std::size_t round = arrived_++ / width_;
        peak_ = std::max(peak_, ++inside_);
        met_.notify_all();
        const bool met = met_.wait_for(lock, 30s, [&] { return arrived_ >= (round + 1) * width_; });
        --inside_;
        return met;
    }
    std::size_t peak() const {
        std::lock_guard lock(mutex_);
        return peak_;
    }

  private:
    std::size_t width_;
    mutable std::mutex mutex_;
    std::condition_variable met_;
    std::size_t arrived_ = 0;
    std::size_t inside_ = 0;
    std::size_t peak_ = 0;
};

// Each request's answer echoes its body, so every result can be matched to its job.
test::CannedAnswer echo(const ReceivedRequest& request) {
    return test::xmlAnswer("<Echo>" + request.body + "</Echo>");
}

TEST(HttpTransferPool, RunsJobsSideBySideAskingForEachAsRoomFrees) {
    constexpr std::size_t parallel = 3;
    constexpr std::uint64_t jobs = 9;
    Rendezvous rendezvous(parallel);
    LoopbackHttpServer server([&](const ReceivedRequest& request) {
        EXPECT_TRUE(rendezvous.meet()) << "fewer than " << parallel << " transfers ran at once";
        return echo(request);
    });
    HttpTransferPool pool(shortBounds(), parallel);
    std::uint64_t asked = 0;
    std::map<std::uint64_t, std::string> answers;
    pool.run(
        [&]() -> std::optional<HttpJob> {
            if (asked == jobs) return std::nullopt;
            // Never more jobs taken than can run: the batch's memory stays flat.
            EXPECT_LE(asked, answers.size() + parallel);
            ++asked;
            // Odd jobs keep the request's header block as sent, even ones go without it.
            return HttpJob{asked, server.url(), std::to_string(asked), asked % 2 == 1};
        },
        [&](HttpResult&& result) {
            EXPECT_FALSE(result.failure) << result.failure.message;
            EXPECT_EQ(result.url, server.url());
            if (result.id % 2 == 1)
                EXPECT_EQ(result.requestHeaderBlock.rfind("POST ", 0), 0u);
            else
                EXPECT_TRUE(result.requestHeaderBlock.empty());
            answers[result.id] = result.response.decoded.text;
        });
    ASSERT_EQ(answers.size(), jobs);
    for (const auto& [id, text] : answers)
        EXPECT_EQ(text, "<Echo>" + std::to_string(id) + "</Echo>");
    EXPECT_EQ(rendezvous.peak(), parallel);
}

// A job that fails is reported like any other, by kind, and the batch goes on.
TEST(HttpTransferPool, ReportsEachFailureByKindAndGoesOn) {
    LoopbackHttpServer server(echo);
    test::RefusingPort refusing;
    const std::vector<HttpJob> jobs = {{1, server.url(), "a"},
                                       {2, refusing.url(), "b"},
                                       {3, "ftp://127.0.0.1:1/xml.asp", "c"},
                                       {4, server.url(), "d"}};
    HttpTransferPool pool(shortBounds(), 2);
    std::size_t next = 0;
    std::map<std::uint64_t, HttpFailureKind> kinds;
    pool.run(
        [&]() -> std::optional<HttpJob> {
            if (next == jobs.size()) return std::nullopt;
            return jobs[next++];
        },
        [&](HttpResult&& result) { kinds[result.id] = result.failure.kind; });
    const std::map<std::uint64_t, HttpFailureKind> expected = {{1, HttpFailureKind::None},
                                                               {2, HttpFailureKind::Connect},
                                                               {3, HttpFailureKind::Unusable},
                                                               {4, HttpFailureKind::None}};
    EXPECT_EQ(kinds, expected);
}

// Stop: no new job is taken, the ones under way finish. Abort: the ones under way end as
// Cancelled, without waiting for their answers.
TEST(HttpTransferPool, StopsTakingJobsAndAbortsThoseUnderWay) {
    test::AnswerLatch latch;
    LoopbackHttpServer server([latch](const ReceivedRequest& request) {
        latch.hold();
        return echo(request);
    });
    std::atomic<bool> stop{false};
    std::atomic<bool> abort{false};
    HttpTransferPool pool(shortBounds(), 2);
    std::uint64_t asked = 0;
    std::vector<HttpResult> results;
    std::thread steer([&] {
        while (latch.arrived() < 2) std::this_thread::sleep_for(5ms);
        stop = true;
        abort = true;
    });
    pool.run(
        [&]() -> std::optional<HttpJob> {
            ++asked;
            return HttpJob{asked, server.url(), "x"};
        },
        [&](HttpResult&& result) { results.push_back(std::move(result)); },
        HttpPoolControl{&stop, &abort, {}, {}});
    steer.join();
    latch.release();
    EXPECT_EQ(asked, 2u);
    ASSERT_EQ(results.size(), 2u);
    for (const HttpResult& result : results) {
        EXPECT_EQ(result.failure.kind, HttpFailureKind::Cancelled);
        EXPECT_TRUE(result.response.decoded.text.empty());
    }

    // Stop alone: the two under way are answered, nothing more is asked for.
    test::AnswerLatch second;
    server.setAnswer([second](const ReceivedRequest& request) {
        second.hold();
        return echo(request);
    });
    stop = false;
    asked = 0;
    results.clear();
    std::thread stopper([&] {
        while (second.arrived() < 2) std::this_thread::sleep_for(5ms);
        stop = true;
        second.release();
    });
    pool.run(
        [&]() -> std::optional<HttpJob> {
            ++asked;
            return HttpJob{asked, server.url(), std::to_string(asked)};
        },
        [&](HttpResult&& result) { results.push_back(std::move(result)); },
        HttpPoolControl{&stop, nullptr, {}, {}});
    stopper.join();
    EXPECT_EQ(asked, 2u);
    ASSERT_EQ(results.size(), 2u);
    for (const HttpResult& result : results) {
        EXPECT_FALSE(result.failure) << result.failure.message;
        EXPECT_EQ(result.response.decoded.text, "<Echo>" + std::to_string(result.id) + "</Echo>");
    }
}

// Given an eventfd that the flags' setter writes to, the pool sleeps while every transfer
// waits on the service: the caller's beforeWait is asked again only when it says it is due,
// and a flag set with a wake ends the run at once. A pool that still woke on its own would
// call beforeWait several times in the held spell; one that missed the wake would sleep to the
// stall bound and report its transfers as stalled rather than cancelled.
TEST(HttpTransferPool, GivenAWakeSleepsUntilSomethingNeedsIt) {
    test::AnswerLatch latch;
    LoopbackHttpServer server([latch](const ReceivedRequest& request) {
        latch.hold();
        return echo(request);
    });
    std::atomic<bool> abort{false};
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(wake, 0);
    HttpOptions options = shortBounds();
    options.stallTimeout = 6s;  // looked at every tenth of a second while bytes move
    HttpTransferPool pool(options, 2);
    std::uint64_t asked = 0;
    std::vector<HttpResult> results;
    std::atomic<int> asks{0};
    std::atomic<int> asksWhileHeld{-1};
    constexpr int dueAsks = 3;  // beforeWait asks to be called again soon this often
    std::thread steer([&] {
        while (latch.arrived() < 2 || asks < dueAsks) std::this_thread::sleep_for(5ms);
        // libcurl's own timers of the connections' start (the last at the connect bound), and
        // the look for a stall that sees the requests' bytes, are over by then.
        std::this_thread::sleep_for(options.connectTimeout + 200ms);
        const int before = asks;
        std::this_thread::sleep_for(500ms);
        asksWhileHeld = asks - before;
        abort = true;
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(wake, &one, sizeof one), ssize_t(sizeof one));
    });
    pool.run(
        [&]() -> std::optional<HttpJob> {
            if (asked == 2) return std::nullopt;
            ++asked;
            return HttpJob{asked, server.url(), "x"};
        },
        [&](HttpResult&& result) { results.push_back(std::move(result)); },
        HttpPoolControl{nullptr, &abort,
                        [] { return std::chrono::steady_clock::time_point::max(); },
                        [&] {
                            const int n = ++asks;
                            return n < dueAsks ? std::chrono::steady_clock::now() + 20ms
                                               : std::chrono::steady_clock::time_point::max();
                        },
                        wake});
    steer.join();
    latch.release();
    ::close(wake);
    EXPECT_EQ(asksWhileHeld, 0);
    ASSERT_EQ(results.size(), 2u);
    for (const HttpResult& result : results)
        EXPECT_EQ(result.failure.kind, HttpFailureKind::Cancelled);
}

}  // namespace
}  // namespace pelmatic
