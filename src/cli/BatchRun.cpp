#include "BatchRun.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "AnswerLoad.h"
#include "AnswerOutput.h"
#include "BatchColumns.h"
#include "CsvLine.h"
#include "CsvRecordReader.h"
#include "ExitCode.h"
#include "InterruptWatch.h"
#include "ProgressLine.h"
#include "ResultFile.h"
#include "exchange/ExchangeMessages.h"
#include "http/HttpTransferPool.h"
#include "request/RequestComposer.h"
#include "xml/XmlDocument.h"

namespace pelmatic::cli {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What may run on after Ctrl+C: the records in flight, for this long at most.
constexpr auto interruptGrace = 1s;

// The words of the outcome column.
constexpr const char* answered = "answered";
constexpr const char* notReached = "not-reached";
constexpr const char* notWellFormed = "not-well-formed";
constexpr const char* malformedRow = "malformed-row";

// One record between being read and being written.
struct Slot {
    std::vector<std::string> input;
    std::optional<std::string> line;  // the output line, once the record has finished
};

class Batch {
  public:
    Batch(const VerifierOptions& options, const VerifierEnvironment& environment, std::ostream& err)
        : options_(options), environment_(environment), err_(err), progress_(isatty(2) == 1) {}

    int run();

  private:
    std::optional<int> prepare();
    void countTotal();
    std::optional<HttpJob> take(CsvRecord record);
    void finish(HttpResult&& result);
    std::string outputLine(const std::vector<std::string>& input,
                           const std::vector<std::string>* answer, const char* outcome,
                           const std::string& message) const;
    void writeFinished();
    void tell(const std::string& message);

    const VerifierOptions& options_;
    const VerifierEnvironment& environment_;
    std::ostream& err_;
    const std::string& url_ = options_.fields.endpointUrl;

    std::ifstream input_;
    std::optional<CsvRecordReader> reader_;
    std::optional<BatchColumns> columns_;
    ResultFile results_;
    ProgressLine progress_;
    XmlDocument answer_;

    std::deque<Slot> window_;
    std::size_t windowStart_ = 0;  // the number of the record at the window's front
    std::size_t nextRecord_ = 0;
    std::size_t done_ = 0;    // records written, those of an earlier run included
    std::size_t failed_ = 0;  // records that failed, those of an earlier run included
    std::string pendingLines_;
};

// Thrown from the pool's callbacks when the results file cannot be written: the pool drops
// the transfers under way and the batch ends.
struct WriteFailed {};

std::optional<int> Batch::prepare() {
    if (!environment_.endpoints.accepts(url_)) {
        err_ << rejectedEndpointMessage(environment_.endpoints) << '\n';
        return toStatus(ExitCode::EndpointRefused);
    }
    const std::string& path = options_.batchPath;
    input_.open(path, std::ios::binary);
    if (!input_) {
        err_ << "Cannot read " << path << ": " << std::strerror(errno) << '\n';
        return toStatus(ExitCode::UsageError);
    }
    reader_.emplace(input_);
    std::optional<CsvRecord> header = reader_->next();
    if (!header) {
        err_ << path << " is empty: its first line must name the columns\n";
        return toStatus(ExitCode::UsageError);
    }
    if (!header->problem.empty()) {
        err_ << path << " line " << header->line << ": the header is malformed: " << header->problem
             << '\n';
        return toStatus(ExitCode::UsageError);
    }
    try {
        columns_.emplace(std::move(header->fields));
    } catch (const std::invalid_argument& problem) {
        err_ << path << ": " << problem.what() << '\n';
        return toStatus(ExitCode::UsageError);
    }

    const std::vector<std::string> outputHeader = columns_->outputHeader();
    std::string headerLine;
    appendCsvLine(headerLine, {outputHeader.begin(), outputHeader.end()});
    std::size_t alreadyWritten = 0;
    try {
        if (options_.resume) {
            const ResultFile::Written written =
                results_.resume(options_.outPath, outputHeader, headerLine, answered);
            alreadyWritten = written.records;
            failed_ = written.failed;
        } else
            results_.create(options_.outPath, headerLine, options_.overwrite);
    } catch (const ResultFileError& problem) {
        err_ << problem.what() << '\n';
        return toStatus(problem.writeFailed() ? ExitCode::OutputFailed : ExitCode::UsageError);
    }

    // The records the earlier run wrote are passed over, never sent again.
    for (std::size_t skipped = 0; skipped < alreadyWritten; ++skipped) {
        if (!reader_->next()) {
            err_ << "Cannot resume " << options_.outPath << ": it holds " << alreadyWritten
                 << " records, more than " << path << " has\n";
            return toStatus(ExitCode::UsageError);
        }
    }
    nextRecord_ = windowStart_ = done_ = alreadyWritten;
    if (progress_.enabled()) countTotal();
    return std::nullopt;
}

// The total is only for the progress line, so only a terminal pays for reading twice.
void Batch::countTotal() {
    std::ifstream again(options_.batchPath, std::ios::binary);
    CsvRecordReader counter(again);
    std::size_t records = 0;
    while (counter.next()) ++records;
    progress_.setTotal(std::max(records, std::size_t{1}) - 1);
}

void Batch::tell(const std::string& message) {
    progress_.clear();
    err_ << message << '\n';
    err_.flush();
}

std::string Batch::outputLine(const std::vector<std::string>& input,
                              const std::vector<std::string>* answer, const char* outcome,
                              const std::string& message) const {
    static const std::string empty;
    std::vector<std::string_view> fields;
    const std::size_t width = columns_->inputWidth();
    const std::size_t answerWidth = BatchColumns::answerNames().size();
    fields.reserve(width + answerWidth + 2);
    for (std::size_t i = 0; i < width; ++i)
        fields.emplace_back(i < input.size() ? input[i] : empty);
    for (std::size_t i = 0; i < answerWidth; ++i)
        fields.emplace_back(answer ? (*answer)[i] : empty);
    fields.emplace_back(outcome);
    fields.emplace_back(message);
    std::string line;
    appendCsvLine(line, fields);
    return line;
}

std::optional<HttpJob> Batch::take(CsvRecord record) {
    const std::size_t number = nextRecord_++;
    Slot& slot = window_.emplace_back();
    std::string problem = record.problem;
    if (problem.empty() && record.fields.size() != columns_->inputWidth())
        problem = std::to_string(record.fields.size()) + " fields where the header has " +
                  std::to_string(columns_->inputWidth());
    if (!problem.empty()) {
        const std::string message =
            "line " + std::to_string(record.line) + ": " + problem + "; nothing was sent";
        tell(options_.batchPath + " " + message);
        slot.line = outputLine(record.fields, nullptr, malformedRow, message);
        ++failed_;
        return std::nullopt;
    }
    slot.input = std::move(record.fields);
    // The composer leaves out what XML cannot carry, so every request it writes is well-formed.
    return HttpJob{number, url_, CreateSendingXML(columns_->record(slot.input))};
}

void Batch::finish(HttpResult&& result) {
    // Ended by an interrupt: neither answered nor failed, so not written; a resumed run sends
    // it again.
    if (result.failure.kind == HttpFailureKind::Cancelled) return;
    Slot& slot = window_[result.id - windowStart_];
    if (result.failure) {
        slot.line = outputLine(slot.input, nullptr, notReached,
                               notReachedMessage(url_, result.failure.message));
        ++failed_;
    } else if (std::optional<std::string> problem = loadAnswer(answer_, result.response, url_)) {
        slot.line = outputLine(slot.input, nullptr, notWellFormed, *problem);
        ++failed_;
    } else {
        const std::vector<std::string> fields = recordFields(answer_, BatchColumns::answerNames());
        slot.line = outputLine(slot.input, &fields, answered, {});
    }
    slot.input = {};
}

// Every finished record at the front of the window goes out, in one write of whole lines.
void Batch::writeFinished() {
    pendingLines_.clear();
    std::size_t lines = 0;
    while (!window_.empty() && window_.front().line) {
        pendingLines_ += *window_.front().line;
        window_.pop_front();
        ++windowStart_;
        ++lines;
    }
    if (lines == 0) return;
    if (!results_.append(pendingLines_)) throw WriteFailed{};
    done_ += lines;
    progress_.update(done_, failed_);
}

int Batch::run() {
    if (std::optional<int> early = prepare()) return *early;

    const InterruptWatch interrupts(
        std::chrono::duration_cast<std::chrono::milliseconds>(interruptGrace));
    const std::size_t jobs = std::clamp<std::size_t>(options_.jobs, 1, maxJobs);
    // Records read ahead of the one written next. A record at the front that takes long holds
    // back the writing of those after it; past this many the batch takes no more until it is
    // done, so memory does not grow with the input.
    const std::size_t windowLimit = std::max<std::size_t>(64 * jobs, 1024);
    HttpTransferPool pool(environment_.httpOptions, jobs);

    bool inputEnded = false;
    const HttpTransferPool::NextJob next = [&]() -> std::optional<HttpJob> {
        while (window_.size() < windowLimit) {
            std::optional<CsvRecord> record = reader_->next();
            if (!record) {
                inputEnded = true;
                if (reader_->readFailed())
                    tell("Cannot read " + options_.batchPath + ": " + std::strerror(errno));
                return std::nullopt;
            }
            std::optional<HttpJob> job = take(std::move(*record));
            writeFinished();  // a malformed row at the front is written at once
            if (job) return job;
        }
        return std::nullopt;
    };
    const HttpTransferPool::Finished finished = [&](HttpResult&& result) {
        finish(std::move(result));
        writeFinished();
    };

    try {
        // Each round ends when the input does, at an interrupt, or when the window is full;
        // after a full window every record in it has finished and been written.
        while (!inputEnded && !interrupts.interrupted())
            pool.run(next, finished,
                     HttpPoolControl{&interrupts.stopTaking(), &interrupts.abort()});
    } catch (const WriteFailed&) {
        progress_.finish(done_, failed_);
        tell(results_.lastError());
        tell("The results up to the last whole line are kept in " + options_.outPath +
             "; pass --resume to continue once it can be written.");
        return toStatus(ExitCode::OutputFailed);
    }
    progress_.finish(done_, failed_);

    if (!inputEnded || !window_.empty()) {
        tell("Interrupted: " + std::to_string(done_) + " records are written to " +
             options_.outPath + "; run again with --resume to finish.");
        return toStatus(ExitCode::BatchIncomplete);
    }
    if (failed_ > 0) {
        tell(std::to_string(failed_) + " of " + std::to_string(done_) +
             " records failed; see the outcome and message columns of " + options_.outPath + ".");
        return toStatus(ExitCode::BatchIncomplete);
    }
    return toStatus(ExitCode::Answered);
}

}  // namespace

int runBatch(const VerifierOptions& options, const VerifierEnvironment& environment,
             std::ostream& err) {
    return Batch(options, environment, err).run();
}

}  // namespace pelmatic::cli
