/*
 * Splits the allowed transfers over several pools and drives them in parallel, one thread to a
 * pool. The lanes share one job source, wrapped so that a failure in one lane stops the others
 * from taking more. Exceptions are kept until the threads are joined, then one is rethrown to the
 * caller.
 */
#include "TransferLanes.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace pelmatic::cli {

namespace {
constexpr std::size_t jobsPerLane = 4;
constexpr std::size_t maxLanes = 4;
}  // namespace

TransferLanes::TransferLanes(const HttpOptions& options, std::size_t jobs) {
    jobs = std::max<std::size_t>(jobs, 1);
    // Rounded up: 10 jobs make (10 + 3) / 4 = 3 lanes, with shares of 4, 3 and 3.
    const std::size_t lanes = std::min((jobs + jobsPerLane - 1) / jobsPerLane, maxLanes);
    pools_.reserve(lanes);
    for (std::size_t lane = 0; lane < lanes; ++lane)
        pools_.emplace_back(options, jobs / lanes + (lane < jobs % lanes ? 1 : 0));
}

void TransferLanes::run(const HttpTransferPool::NextJob& next,
                        const HttpTransferPool::Finished& finished, HttpPoolControl control) {
    std::atomic<bool> laneFailed{false};
    const HttpTransferPool::NextJob nextUnlessFailed = [&]() -> std::optional<HttpJob> {
        if (laneFailed.load(std::memory_order_acquire)) return std::nullopt;
        return next();
    };
    std::vector<std::exception_ptr> problems(pools_.size());
    const auto drive = [&](std::size_t lane) {
        try {
            pools_[lane].run(nextUnlessFailed, finished, control);
        } catch (...) {
            problems[lane] = std::current_exception();
            laneFailed.store(true, std::memory_order_release);
        }
    };
    std::vector<std::thread> others;
    // The constructor makes at least one pool, so this cannot wrap below zero.
    others.reserve(pools_.size() - 1);
    for (std::size_t lane = 1; lane < pools_.size(); ++lane) others.emplace_back(drive, lane);
    drive(0);
    for (std::thread& thread : others) thread.join();
    // Searched in lane order, so with several failures the lowest lane's is thrown, not the
    // earliest.
    for (const std::exception_ptr& problem : problems)
        if (problem) std::rethrow_exception(problem);
}

}  // namespace pelmatic::cli
