#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "http/HttpRequest.h"

namespace pelmatic::cli {

// How one posted record ended.
struct FinishedTransfer {
    std::size_t id = 0;
    bool reached = false;
    std::string failureReason;  // when not reached: the transfer's reason, for the message
    long status = 0;
    std::string text;  // when reached: the answer decoded to UTF-8
};

// The batch's transfers: up to a number at once to one URL, started one by one and collected
// as they finish.
class BatchTransfers {
  public:
    BatchTransfers(std::string url, std::size_t parallel, const HttpOptions& options);
    ~BatchTransfers();
    BatchTransfers(const BatchTransfers&) = delete;
    BatchTransfers& operator=(const BatchTransfers&) = delete;

    // Whether another transfer may start now.
    bool hasRoom() const;
    std::size_t active() const;
    // Starts posting body; id comes back with its result.
    void start(std::size_t id, std::string body);
    // Moves transfers on for up to wait and returns those that finished meanwhile.
    std::vector<FinishedTransfer> collect(std::chrono::milliseconds wait);
    // Ends every transfer still running; none of them is reported.
    void abandonAll();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pelmatic::cli
