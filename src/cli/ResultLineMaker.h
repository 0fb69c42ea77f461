#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "BatchColumns.h"
#include "RecordFieldReader.h"
#include "exchange/Verification.h"
#include "http/HttpTransferPool.h"

namespace pelmatic::cli {

// The words of the results file's outcome column.
inline constexpr std::string_view answeredOutcome = "answered";
inline constexpr std::string_view notReachedOutcome = "not-reached";
inline constexpr std::string_view notWellFormedOutcome = "not-well-formed";
inline constexpr std::string_view outOfMemoryOutcome = "out-of-memory";
inline constexpr std::string_view malformedRowOutcome = "malformed-row";

// One record's line of the results file.
struct ResultLine {
    std::size_t record = 0;
    std::string line;
    bool failed = false;
};

// Makes the results file's lines: the input's columns, the answer's fields, the outcome and the
// message. fromTransfer keeps buffers of its own, so one thread at a time calls it;
// failedLine may be called from any thread.
class ResultLineMaker {
  public:
    ResultLineMaker(const BatchColumns& columns, std::string url,
                    std::size_t memoryBudget = MemoryBudget::defaultBytes());

    // The line for a record whose transfer ended with result.
    ResultLine fromTransfer(std::size_t record, const std::vector<std::string>& input,
                            HttpResult&& result);
    // The line for a record that failed without an answer.
    std::string failedLine(const std::vector<std::string>& input, std::string_view outcome,
                           std::string_view message) const;

  private:
    std::string line(const std::vector<std::string>& input,
                     const std::vector<std::string_view>* answer, std::string_view outcome,
                     std::string_view message) const;

    const BatchColumns& columns_;
    std::string url_;
    VerificationBounds bounds_;
    RecordFieldReader fieldReader_;
    std::vector<std::string_view> fields_;  // of the answer that fromTransfer reads
};

}  // namespace pelmatic::cli
