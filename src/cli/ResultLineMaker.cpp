/*
 * Turns one input record and what became of its transfer into a CSV line for the results file. A
 * finished transfer is concluded into an outcome, an answered one has its fields read from the
 * document, and line() joins input, answer, outcome and message. Records that failed without an
 * answer skip the first two steps and leave the answer's columns empty.
 */
#include "ResultLineMaker.h"

#include "CsvLine.h"

namespace pelmatic::cli {

ResultLineMaker::ResultLineMaker(const BatchColumns& columns, std::string url,
                                 std::size_t memoryBudget)
    : columns_(columns), url_(std::move(url)), fieldReader_(BatchColumns::answerNames()) {
    bounds_.memoryBudget = memoryBudget;
}

std::string ResultLineMaker::line(const std::vector<std::string>& input,
                                  const std::vector<std::string_view>* answer,
                                  std::string_view outcome, std::string_view message) const {
    // A named string keeps both arms of the choice below lvalues; a literal there would make a
    // temporary string and leave a dangling view in fields.
    static const std::string empty;
    const std::size_t width = columns_.inputWidth();
    const std::size_t answerWidth = BatchColumns::answerNames().size();
    std::vector<std::string_view> fields;
    fields.reserve(width + answerWidth + 2);
    // A malformed row may have more fields than the header or fewer: it is cut or filled.
    for (std::size_t i = 0; i < width; ++i)
        fields.emplace_back(i < input.size() ? input[i] : empty);
    for (std::size_t i = 0; i < answerWidth; ++i)
        fields.emplace_back(answer ? (*answer)[i] : std::string_view());
    // ResultFile::resume() looks for the outcome in the column before the last, so these two stay
    // at the end in this order.
    fields.emplace_back(outcome);
    fields.emplace_back(message);
    std::string text;
    appendCsvLine(text, fields);
    return text;
}

std::string ResultLineMaker::failedLine(const std::vector<std::string>& input,
                                        std::string_view outcome, std::string_view message) const {
    return line(input, nullptr, outcome, message);
}

ResultLine ResultLineMaker::fromTransfer(std::size_t record, const std::vector<std::string>& input,
                                         HttpResult&& result) {
    const Verification verification = concludeTransfer(url_, std::move(result), bounds_);
    switch (verification.outcome()) {
        case ExchangeOutcome::Answered:
            // The views in fields_ point into the document or fieldReader_, so line() has to build
            // its text before verification goes out of scope.
            fieldReader_.read(*verification.document, fields_);
            return {record, line(input, &fields_, answeredOutcome, {}), false};
        case ExchangeOutcome::NotReached:
            return {record, line(input, nullptr, notReachedOutcome, verification.summary()), true};
        case ExchangeOutcome::OutOfBudget:
            return {record, line(input, nullptr, outOfMemoryOutcome, verification.summary()), true};
        default:
            return {record, line(input, nullptr, notWellFormedOutcome, verification.summary()),
                    true};
    }
}

}  // namespace pelmatic::cli
