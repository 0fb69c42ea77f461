#include "BatchRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "BatchColumns.h"
#include "CsvLine.h"
#include "CsvRecordReader.h"
#include "ExitCode.h"
#include "InterruptWatch.h"
#include "OrderedResultWriter.h"
#include "ProgressLine.h"
#include "RecordFeed.h"
#include "ResultFile.h"
#include "ResultLineWorkers.h"
#include "TransferLanes.h"
#include "exchange/ExchangeMessages.h"

namespace pelmatic::cli {

namespace {

using namespace std::chrono_literals;

// What may run on after Ctrl+C: the records in flight, for this long at most.
constexpr std::chrono::milliseconds interruptGrace = 1s;

class Batch {
  public:
    Batch(const VerifierOptions& options, const VerifierEnvironment& environment, std::ostream& err)
        : options_(options), environment_(environment), err_(err), progress_(isatty(2) == 1) {}

    int run();

  private:
    std::optional<int> prepare();
    void countTotal();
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

    std::size_t alreadyWritten_ = 0;  // by an earlier run
    std::size_t failedBefore_ = 0;    // of those
};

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
    // Writing the results over the records being read would lose them.
    struct stat in {
    }, out{};
    if (::stat(path.c_str(), &in) == 0 && ::stat(options_.outPath.c_str(), &out) == 0 &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        err_ << "--out names the input file " << path << ": the results need a file of their own\n";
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
                results_.resume(options_.outPath, outputHeader, headerLine, answeredOutcome);
            alreadyWritten = written.records;
            failedBefore_ = written.failed;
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
    alreadyWritten_ = alreadyWritten;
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

int Batch::run() {
    if (std::optional<int> early = prepare()) return *early;

    InterruptWatch interrupts(interruptGrace);
    const std::size_t jobs = std::clamp<std::size_t>(options_.jobs, 1, maxJobs);
    // Records read ahead of the one written next. A record at the front that takes long holds
    // back the writing of those after it; past this many the batch takes no more until it is
    // done, so memory does not grow with the input.
    const std::size_t window = std::max<std::size_t>(32 * jobs, 512);

    // Three kinds of thread: this one and the other lanes drive the transfers and nothing else;
    // the feed reads records and composes requests ahead of them; the workers read the answers
    // and write.
    OrderedResultWriter writer(results_, progress_, err_, alreadyWritten_, window, failedBefore_,
                               [&interrupts] { interrupts.abortNow(); });
    TransferLanes lanes(environment_.httpOptions, jobs);
    RecordFeed feed(*reader_, *columns_, url_, options_.batchPath, alreadyWritten_, writer, window,
                    jobs, interrupts.stopTaking());
    ResultLineWorkers workers(jobs >= 4 ? 2 : 1, *columns_, url_, writer);

    const HttpTransferPool::NextJob next = [&] { return feed.next(); };
    const HttpTransferPool::Finished finished = [&](HttpResult&& result) {
        // Ended by an interrupt: neither answered nor failed, so not written; a resumed run
        // sends it again.
        if (result.failure.kind == HttpFailureKind::Cancelled) return;
        const std::size_t record = result.id;
        workers.submit(record, feed.takeInput(record), std::move(result));
    };
    // Each round ends when the input does, at an interrupt, or when the window is full; after
    // a full window, every record in it is written before the next round.
    for (;;) {
        lanes.run(next, finished, HttpPoolControl{&interrupts.stopTaking(), &interrupts.abort()});
        workers.waitAll();
        if (feed.ended() || interrupts.interrupted() || writer.writeFailed()) break;
    }
    feed.stop();
    const bool ended = feed.ended();
    const std::size_t read = feed.recordsRead();
    writer.finishProgress();

    const std::size_t written = writer.nextToWrite();
    const std::size_t failed = writer.failed();
    if (writer.writeFailed()) {
        tell(writer.writeError());
        tell("The results up to the last whole line are kept in " + options_.outPath +
             "; pass --resume to continue once it can be written.");
        return toStatus(ExitCode::OutputFailed);
    }
    if (feed.readFailed())
        tell("Cannot read " + options_.batchPath + " to its end: " + std::strerror(EIO));
    if (!ended || written != read || feed.readFailed()) {
        tell("Interrupted: " + std::to_string(written) + " records are written to " +
             options_.outPath + "; run again with --resume to finish.");
        return toStatus(ExitCode::BatchIncomplete);
    }
    if (failed > 0) {
        tell(std::to_string(failed) + " of " + std::to_string(written) +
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
