#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "BatchFixture.h"
#include "TransferLanes.h"
#include "request/RequestComposer.h"

namespace pelmatic::test {
namespace {

// Jobs 0, 1, 2, … up to count, each a request document with its own customer ID.
class NumberedJobs {
  public:
    NumberedJobs(std::string url, std::size_t count) : url_(std::move(url)), count_(count) {}

    std::optional<HttpJob> next() {
        std::lock_guard lock(mutex_);
        if (taken_ == count_) return std::nullopt;
        InputFieldSet fields;
        fields.customerId = recordId(taken_);
        return HttpJob{taken_++, url_, CreateSendingXML(fields), false};
    }
    std::size_t taken() const {
        std::lock_guard lock(mutex_);
        return taken_;
    }

  private:
    const std::string url_;
    const std::size_t count_;
    mutable std::mutex mutex_;
    std::size_t taken_ = 0;
};

struct LaneCase {
    std::size_t jobs;
    std::size_t lanes;
};

void PrintTo(const LaneCase& c, std::ostream* out) {
    *out << c.jobs << " jobs in " << c.lanes << " lanes";
}

class TransferLanesShare : public ::testing::TestWithParam<LaneCase> {};

// The lanes' shares add up to the jobs asked for: the server lets requests go only in groups
// of exactly that many, so a share too small would never finish, and it counts the most it held.
TEST_P(TransferLanesShare, KeepExactlyTheJobsAtTheServerAtOnce) {
    const LaneCase c = GetParam();
    BatchTestServer server;
    server.holdUntilTogether(c.jobs);
    cli::TransferLanes lanes(HttpOptions{}, c.jobs);
    EXPECT_EQ(lanes.count(), c.lanes);

    NumberedJobs jobs(server.url(), 3 * c.jobs);
    std::atomic<std::size_t> answered{0};
    lanes.run([&] { return jobs.next(); },
              [&](HttpResult&& result) {
                  EXPECT_FALSE(result.failure) << result.failure.message;
                  ++answered;
              },
              {});
    EXPECT_EQ(answered, 3 * c.jobs);
    EXPECT_EQ(server.peakConcurrent(), c.jobs);
    EXPECT_LE(server.connectionCount(), c.jobs);
}

INSTANTIATE_TEST_SUITE_P(Jobs, TransferLanesShare,
                         ::testing::Values(LaneCase{1, 1}, LaneCase{4, 1}, LaneCase{5, 2},
                                           LaneCase{9, 3}, LaneCase{64, 4}),
                         [](const auto& info) { return std::to_string(info.param.jobs); });

// A lane that fails stops every lane taking jobs, and its exception reaches the caller once
// the others have ended. Every request but one is held until the lane that gets the one answer
// has failed; were the other lane to go on after that, it would take every job there is.
TEST(TransferLanes, OneLaneFailingStopsAllAndIsThrown) {
    constexpr std::size_t shareOfEach = 4;
    constexpr std::uint64_t failingJob = 1;
    constexpr std::size_t totalJobs = 2000;
    BatchTestServer server;
    server.holdWhere([&](const std::string& id) { return id != recordId(failingJob); });
    cli::TransferLanes lanes(HttpOptions{}, 2 * shareOfEach);
    ASSERT_EQ(lanes.count(), 2u);

    NumberedJobs jobs(server.url(), totalJobs);
    std::promise<void> failed;
    std::exception_ptr caught;
    std::thread running([&] {
        try {
            lanes.run([&] { return jobs.next(); },
                      [&](HttpResult&& result) {
                          if (result.id != failingJob) return;
                          failed.set_value();
                          throw std::runtime_error("the sink failed");
                      },
                      {});
        } catch (...) {
            caught = std::current_exception();
        }
    });
    const bool sawFailure =
        failed.get_future().wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    server.release();
    running.join();

    ASSERT_TRUE(sawFailure);
    ASSERT_TRUE(caught);
    EXPECT_THROW(std::rethrow_exception(caught), std::runtime_error);
    EXPECT_LT(jobs.taken(), totalJobs);
}

}  // namespace
}  // namespace pelmatic::test
