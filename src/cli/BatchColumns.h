#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "shared/InputFieldSet.h"

namespace pelmatic::cli {

// How a batch's input maps onto records and what its output holds: the input's header names
// the record's fields by their element names; other columns are carried through.
class BatchColumns {
  public:
    // The element names an input column may bear, each for one field of the record.
    static const std::vector<std::string>& knownNames();
    // The element names of the request's record, each once, in the order of the layout: the
    // answer columns of the output.
    static const std::vector<std::string>& answerNames();

    // Reads the input's header. Throws std::invalid_argument, with the reason, for a header
    // without a known column or with one twice.
    explicit BatchColumns(std::vector<std::string> inputHeader);

    std::size_t inputWidth() const { return inputHeader_.size(); }
    // The output's header: the input's columns, the answer's, then outcome and message.
    std::vector<std::string> outputHeader() const;
    // The record of one input row (which has inputWidth() fields); the endpoint is left empty.
    InputFieldSet record(const std::vector<std::string>& row) const;

  private:
    std::vector<std::string> inputHeader_;
    // For each known name, the input column that holds it.
    std::vector<std::optional<std::size_t>> columnOfKnown_;
};

}  // namespace pelmatic::cli
