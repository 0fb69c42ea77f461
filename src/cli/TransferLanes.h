#pragma once

#include <cstddef>
#include <vector>

#include "http/HttpTransferPool.h"

namespace pelmatic::cli {

// A batch's transfers spread over a few threads, each driving a transfer pool of its own with
// its share of the --jobs: one thread can drive only so many of libcurl's transfers before it,
// not the network, is what the batch waits for. Every lane takes its jobs from the same source
// and reports to the same sink, so finished is called from every lane's thread at once.
class TransferLanes {
  public:
    // One lane for every four jobs, at most four lanes; their shares add up to jobs.
    TransferLanes(const HttpOptions& options, std::size_t jobs);

    std::size_t count() const { return pools_.size(); }

    // Runs every lane until next() gives no more jobs and its transfers have ended, as
    // HttpTransferPool::run does; the calling thread drives the first. A lane's exception ends
    // the taking of jobs for all, and the first is thrown here once every lane has stopped.
    void run(const HttpTransferPool::NextJob& next, const HttpTransferPool::Finished& finished,
             HttpPoolControl control);

  private:
    std::vector<HttpTransferPool> pools_;
};

}  // namespace pelmatic::cli
