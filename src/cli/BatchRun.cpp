#include "BatchRun.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <queue>
#include <random>
#include <stdexcept>
#include <unordered_map>

#include "AnswerLineWorker.h"
#include "BatchColumns.h"
#include "CsvLine.h"
#include "CsvRecordReader.h"
#include "ExitCode.h"
#include "InterruptWatch.h"
#include "OrderedResultWriter.h"
#include "ProgressLine.h"
#include "ResultFile.h"
#include "ResultLineMaker.h"
#include "RetryTiming.h"
#include "exchange/ExchangeMessages.h"
#include "request/RequestComposer.h"
#include "text/StreamDecoder.h"

namespace pelmatic::cli {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What may run on after Ctrl+C: the records in flight, for this long at most.
constexpr std::chrono::milliseconds interruptGrace = 1s;

// How often a pipe that has nothing yet is looked at again while transfers are under way.
constexpr std::chrono::milliseconds inputLook = 20ms;

// The answers waiting for their lines, in bytes: the thread that makes them is woken for a
// quarter of it, and the transfers wait once it is full. Room for hundreds of the usual
// answers of a few kilobytes, so that a service that answers at once wakes that thread
// seldom; and for a few dozen of 100 KB, so that answers the lines cannot keep up with
// are not piled up.
constexpr std::size_t answerBacklogBytes = std::size_t{4} << 20;

// One thread drives one transfer pool: it reads a record when a job has room and hands each
// ended transfer to a second thread, which parses the answer and writes its result line (on
// a loopback service one thread doing both spent most of its time parsing while the network
// waited). Lines go out in input order; a record that waits (a slow answer, a retry's
// back-off) holds back only the writing of those after it, while the other jobs go on through
// a window of records read ahead.
class Batch {
  public:
    Batch(const VerifierOptions& options, const VerifierEnvironment& environment, std::ostream& err)
        : options_(options),
          environment_(environment),
          err_(err),
          progress_(isatty(2) == 1),
          jobs_(std::clamp<std::size_t>(options.jobs, 1, maxJobs)),
          window_(std::max<std::size_t>(256 * jobs_, 4096)),
          // A result line holds the input's row and the answer's fields, each quote doubled.
          resultLineBytes_(
              2 * (CsvRecordReader::maxRowBytes + environment.httpOptions.maxResponseBytes)) {}

    int run();

  private:
    struct Pending {
        std::vector<std::string> input;
        unsigned retries = 0;
        // With --retry-failed: the line an earlier run wrote, kept if this one writes none.
        std::string previousLine;
    };
    struct Due {
        Clock::time_point at;
        std::size_t record;
        bool operator>(const Due& other) const { return at > other.at; }
    };

    std::optional<int> prepare();
    std::optional<int> openResults(const std::vector<std::string>& outputHeader,
                                   const std::string& headerLine);
    void countTotal();
    bool inputCut() const;
    bool inputReady();
    bool awaitInput();
    bool roomToRead();
    bool outputIsInput() const;
    void tell(const std::string& message);

    std::optional<HttpJob> next();
    std::optional<std::size_t> readRecord();
    std::optional<Clock::time_point> askAgainAt();
    void finished(HttpResult&& result);
    void keepPreviousLines();
    bool answeredBefore(const CsvRecord& before) const;

    const VerifierOptions& options_;
    const VerifierEnvironment& environment_;
    std::ostream& err_;
    const std::string& url_ = options_.fields.endpointUrl;
    const bool fromStandardInput_ = options_.batchPath == standardStream;
    const bool toStandardOutput_ = options_.outPath == standardStream;
    const std::string inputName_ = fromStandardInput_ ? "standard input" : options_.batchPath;

    // The input through a buffer of its own over its file descriptor, which tells whether a
    // pipe has more before anything waits on it.
    std::optional<__gnu_cxx::stdio_filebuf<char>> inputBuffer_;
    std::optional<std::istream> inputStream_;
    int inputFd_ = -1;
    bool inputWaits_ = false;  // a pipe or a terminal, whose writer may be slow to give more
    bool inputIdle_ = false;   // the last look found nothing to read yet
    std::optional<StreamDecoder> decoding_;
    std::optional<CsvRecordReader> reader_;
    std::optional<BatchColumns> columns_;
    std::optional<ResultLineMaker> lines_;
    ResultFile results_;
    ProgressLine progress_;
    std::optional<OrderedResultWriter> writer_;
    std::optional<AnswerLineWorker> answers_;
    std::optional<InterruptWatch> interrupts_;

    const std::size_t jobs_;
    // Records read ahead of the one written next, at most: enough that 64 jobs run on for
    // several seconds behind one slow record, and memory does not grow with the input.
    const std::size_t window_;
    const std::size_t resultLineBytes_;

    std::size_t alreadyWritten_ = 0;  // by an earlier run
    std::size_t failedBefore_ = 0;    // of those
    // With --retry-failed: the earlier run's results, read beside the input.
    std::string previousPath_;
    std::ifstream previousFile_;
    std::optional<CsvRecordReader> previous_;
    std::size_t outcomeColumn_ = 0;  // of a result line
    std::size_t previousRecords_ = 0;

    std::unordered_map<std::size_t, Pending> pending_;  // read and not yet written
    std::priority_queue<Due, std::vector<Due>, std::greater<>> retries_;
    std::size_t nextRecord_ = 0;
    // The size of the fields of each record read and not yet written, from aheadFirst_ on.
    std::deque<std::size_t> aheadRows_;
    std::size_t aheadFirst_ = 0;
    std::size_t aheadBytes_ = 0;
    bool inputEnded_ = false;
    std::size_t active_ = 0;
    Clock::time_point nextSendAt_{};
    std::mt19937_64 random_{std::random_device{}()};
};

std::optional<int> Batch::prepare() {
    if (!environment_.endpoints.accepts(url_)) {
        err_ << rejectedEndpointMessage(environment_.endpoints) << '\n';
        return toStatus(ExitCode::EndpointRefused);
    }
    inputFd_ = fromStandardInput_ ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                  : ::open(options_.batchPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (inputFd_ < 0) {
        err_ << "Cannot read " << inputName_ << ": " << std::strerror(errno) << '\n';
        return toStatus(ExitCode::UsageError);
    }
    struct stat opened {};
    inputWaits_ = ::fstat(inputFd_, &opened) == 0 && !S_ISREG(opened.st_mode);
    inputBuffer_.emplace(inputFd_, std::ios::in | std::ios::binary);  // closes it at the end
    inputStream_.emplace(&*inputBuffer_);
    std::istream* input = &*inputStream_;
    if (outputIsInput()) {
        err_ << "The results would go to the input, " << inputName_
             << ": they need a file of their own\n";
        return toStatus(ExitCode::UsageError);
    }
    if (!options_.inputEncoding.empty()) {
        try {
            decoding_.emplace(*input, options_.inputEncoding);
        } catch (const std::invalid_argument& problem) {
            err_ << "--input-encoding: " << problem.what() << '\n';
            return toStatus(ExitCode::UsageError);
        }
        input = &decoding_->stream();
    }
    reader_.emplace(*input, true);
    std::optional<CsvRecord> header = reader_->next();
    if (reader_->readFailed()) {
        err_ << "Cannot read " << inputName_ << ": " << reader_->readProblem() << '\n';
        return toStatus(ExitCode::UsageError);
    }
    if (header && !header->terminated && inputCut()) {
        err_ << "Cannot read " << inputName_ << " as " << options_.inputEncoding << ": "
             << decoding_->problem() << '\n';
        return toStatus(ExitCode::UsageError);
    }
    if (!header) {
        err_ << inputName_ << " is empty: its first line must name the columns\n";
        return toStatus(ExitCode::UsageError);
    }
    if (!header->problem.empty()) {
        err_ << inputName_ << " line " << header->line
             << ": the header is malformed: " << header->problem << '\n';
        return toStatus(ExitCode::UsageError);
    }
    try {
        columns_.emplace(std::move(header->fields));
    } catch (const std::invalid_argument& problem) {
        err_ << inputName_ << ": " << problem.what() << '\n';
        return toStatus(ExitCode::UsageError);
    }
    lines_.emplace(*columns_, url_, environment_.memoryBudget);

    const std::vector<std::string> outputHeader = columns_->outputHeader();
    std::string headerLine;
    appendCsvLine(headerLine, {outputHeader.begin(), outputHeader.end()});
    outcomeColumn_ = outputHeader.size() - 2;
    if (std::optional<int> failed = openResults(outputHeader, headerLine)) return failed;

    // The records the earlier run wrote are passed over, never sent again.
    for (std::size_t skipped = 0; skipped < alreadyWritten_; ++skipped) {
        if (!reader_->next()) {
            err_ << "Cannot resume " << options_.outPath << ": it holds " << alreadyWritten_
                 << " records, more than " << inputName_ << " has\n";
            return toStatus(ExitCode::UsageError);
        }
    }
    nextRecord_ = alreadyWritten_;
    aheadFirst_ = alreadyWritten_;
    // A pipe (a named one, or the shell's <(command)) read again for the count would give up
    // its records to it.
    if (progress_.enabled() && !fromStandardInput_ && !decoding_ && !inputWaits_) countTotal();
    return std::nullopt;
}

std::optional<int> Batch::openResults(const std::vector<std::string>& outputHeader,
                                      const std::string& headerLine) {
    try {
        // A --retry-failed run that was killed left the earlier results beside the part it
        // wrote. Resumed as it stands, that part would send again records answered before.
        previousPath_ = options_.outPath + ".previous";
        struct stat left {};
        if (options_.resume && ::stat(previousPath_.c_str(), &left) == 0)
            throw ResultFileError("Cannot resume: " + previousPath_ +
                                  " is left from a run that did not finish. Move it back to " +
                                  options_.outPath + " and run again.");
        if (toStandardOutput_) {
            results_.useStandardOutput(headerLine);
        } else if (options_.resume && options_.retryFailed) {
            // The earlier results are read beside the input while a new file is written: a
            // record answered before keeps its line, a failed one is sent again.
            ResultFile check;
            const ResultFile::Written written = check.resume(
                options_.outPath, outputHeader, headerLine, answeredOutcome, resultLineBytes_);
            if (std::rename(options_.outPath.c_str(), previousPath_.c_str()) != 0)
                throw ResultFileError("Cannot write " + previousPath_ + ": " + std::strerror(errno),
                                      true);
            previousRecords_ = written.records;
            previousFile_.open(previousPath_, std::ios::binary);
            previous_.emplace(previousFile_, false, resultLineBytes_);
            previous_->next();  // its header, checked above
            results_.create(options_.outPath, headerLine, true);
        } else if (options_.resume) {
            const ResultFile::Written written = results_.resume(
                options_.outPath, outputHeader, headerLine, answeredOutcome, resultLineBytes_);
            alreadyWritten_ = written.records;
            failedBefore_ = written.failed;
        } else {
            results_.create(options_.outPath, headerLine, options_.overwrite);
        }
    } catch (const ResultFileError& problem) {
        err_ << problem.what() << '\n';
        return toStatus(problem.writeFailed() ? ExitCode::OutputFailed : ExitCode::UsageError);
    }
    return std::nullopt;
}

// Whether another record may be read ahead of the one written next: the window bounds their
// count, and a share of the memory budget their fields, which rows near the bound of a record
// would otherwise make gigabytes while one record waits. The next record to write is always
// read.
bool Batch::roomToRead() {
    const std::size_t written = writer_->nextToWrite();
    for (; aheadFirst_ < written && !aheadRows_.empty(); ++aheadFirst_) {
        aheadBytes_ -= aheadRows_.front();
        aheadRows_.pop_front();
    }
    return nextRecord_ < written + window_ &&
           (nextRecord_ == written || aheadBytes_ < environment_.memoryBudget / 4);
}

// Whether the results would go where the records come from, by a name or by standard input
// and output: written over the records they would lose them, and appended to them they would
// be read back without end. A terminal is both by nature.
bool Batch::outputIsInput() const {
    struct stat in {
    }, out{};
    const bool known = (fromStandardInput_ ? ::fstat(STDIN_FILENO, &in)
                                           : ::stat(options_.batchPath.c_str(), &in)) == 0 &&
                       (toStandardOutput_ ? ::fstat(STDOUT_FILENO, &out)
                                          : ::stat(options_.outPath.c_str(), &out)) == 0;
    return known && !S_ISCHR(in.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// Whether reading the next record starts without a wait: bytes buffered, or a pipe or a
// terminal with bytes (or its end) to give. A file's bytes are always there.
bool Batch::inputReady() {
    if (!inputWaits_) return true;
    if (decoding_ && decoding_->stream().rdbuf()->in_avail() > 0) return true;
    if (inputBuffer_->in_avail() > 0) return true;
    pollfd in{inputFd_, POLLIN, 0};
    return ::poll(&in, 1, 0) != 0;
}

// Whether the next record can be read now. A pipe with nothing yet is waited on only while
// nothing else can go on (transfers under way are seen to meanwhile), and only once every
// answer has its line, for a writer that waits for the results before it writes more; an
// interrupt or a retry that falls due ends the wait.
bool Batch::awaitInput() {
    inputIdle_ = !inputReady();
    if (!inputIdle_) return true;
    if (active_ > 0) return false;
    answers_->waitIdle();
    int timeoutMs = -1;
    if (!retries_.empty())
        timeoutMs = static_cast<int>(std::clamp<long long>(
            std::chrono::ceil<std::chrono::milliseconds>(retries_.top().at - Clock::now()).count(),
            0, std::numeric_limits<int>::max()));
    pollfd watched[] = {{inputFd_, POLLIN, 0}, {interrupts_->changed(), POLLIN, 0}};
    if (::poll(watched, 2, timeoutMs) <= 0 || watched[0].revents == 0) return false;
    inputIdle_ = false;
    return true;
}

// Whether the input ended by a failure rather than at its end.
bool Batch::inputCut() const { return reader_->readFailed() || (decoding_ && decoding_->failed()); }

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

// The next record to send, read from the input while the window has room; a malformed row,
// or with --retry-failed a record answered before, has its line written without a transfer.
std::optional<std::size_t> Batch::readRecord() {
    while (!inputEnded_ && roomToRead() && awaitInput()) {
        std::optional<CsvRecord> record = reader_->next();
        // A record that a read error or a byte not of the input's encoding cut short is not
        // sent as the part before it: the input ends there, and the run is not complete.
        if (!record || (!record->terminated && inputCut())) {
            inputEnded_ = true;
            break;
        }
        const std::size_t number = nextRecord_++;
        std::optional<CsvRecord> before;
        if (previous_ && number < previousRecords_) before = previous_->next();
        std::size_t bytes = 0;
        for (const std::string& field : record->fields) bytes += field.size();
        if (before)
            for (const std::string& field : before->fields) bytes += field.size();
        aheadRows_.push_back(bytes);
        aheadBytes_ += bytes;

        std::string problem = record->problem;
        if (problem.empty() && record->fields.size() != columns_->inputWidth())
            problem = std::to_string(record->fields.size()) + " fields where the header has " +
                      std::to_string(columns_->inputWidth());
        if (!problem.empty()) {
            const std::string message =
                "line " + std::to_string(record->line) + ": " + problem + "; nothing was sent";
            writer_->place(number, lines_->failedLine(record->fields, malformedRowOutcome, message),
                           true, inputName_ + " " + message);
            continue;
        }
        std::string previousLine;
        if (before) {
            appendCsvLine(previousLine, {before->fields.begin(), before->fields.end()});
            if (answeredBefore(*before)) {
                writer_->place(number, std::move(previousLine), false);
                continue;
            }
        }
        pending_[number] = Pending{std::move(record->fields), 0, std::move(previousLine)};
        return number;
    }
    return std::nullopt;
}

std::optional<HttpJob> Batch::next() {
    const Clock::time_point now = Clock::now();
    if (options_.rate > 0 && now < nextSendAt_) return std::nullopt;
    std::optional<std::size_t> record;
    if (!retries_.empty() && retries_.top().at <= now) {
        record = retries_.top().record;
        retries_.pop();
    } else {
        record = readRecord();
    }
    if (!record) return std::nullopt;
    if (options_.rate > 0)
        nextSendAt_ =
            std::max(nextSendAt_, now) + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(1.0 / options_.rate));
    ++active_;
    // The composer leaves out what XML cannot carry: every request it writes is well-formed.
    return HttpJob{*record, url_, CreateSendingXML(columns_->record(pending_.at(*record).input)),
                   false};
}

std::optional<Clock::time_point> Batch::askAgainAt() {
    // With no transfer under way, only the lines' thread can make room in the window.
    if (active_ == 0 && !inputEnded_ && !roomToRead()) answers_->waitIdle();
    std::optional<Clock::time_point> at;
    if (!retries_.empty()) at = retries_.top().at;
    if (!inputEnded_ && roomToRead()) {
        // A pipe that had nothing is looked at again soon, a due retry's time kept.
        const Clock::time_point read = Clock::now() + (inputIdle_ ? inputLook : 0ms);
        at = at ? std::min(*at, read) : read;
    }
    if (at && options_.rate > 0) at = std::max(*at, nextSendAt_);
    if (!at && active_ > 0) at = Clock::time_point::max();
    return at;
}

void Batch::finished(HttpResult&& result) {
    --active_;
    // Ended by an interrupt: neither answered nor failed, so not written; a resumed run sends
    // it again.
    if (result.failure.kind == HttpFailureKind::Cancelled) return;
    const std::size_t record = result.id;
    Pending& pending = pending_.at(record);
    if (pending.retries < options_.retries && !interrupts_->interrupted() &&
        RetryTiming::worthRetrying(result)) {
        ++pending.retries;
        retries_.push(
            {Clock::now() + RetryTiming::delay(pending.retries, result, random_), record});
        return;
    }
    std::vector<std::string> input = std::move(pending.input);
    pending_.erase(record);
    answers_->add(record, std::move(input), std::move(result));
}

// With --retry-failed, a run that stops early keeps the earlier lines of the records it did
// not write again, so that the file still holds every record the earlier one had.
void Batch::keepPreviousLines() {
    if (!previous_) return;
    for (std::size_t record = writer_->nextToWrite(); record < previousRecords_; ++record) {
        if (writer_->writeFailed()) return;
        if (record < nextRecord_) {
            const auto pending = pending_.find(record);
            if (pending != pending_.end())
                writer_->place(record, std::move(pending->second.previousLine), true);
            continue;
        }
        std::optional<CsvRecord> before = previous_->next();
        if (!before) break;
        std::string line;
        appendCsvLine(line, {before->fields.begin(), before->fields.end()});
        writer_->place(record, std::move(line), !answeredBefore(*before));
        ++nextRecord_;
    }
    if (writer_->nextToWrite() >= previousRecords_) std::remove(previousPath_.c_str());
}

// Whether an earlier run's result line holds an answer.
bool Batch::answeredBefore(const CsvRecord& before) const {
    return before.fields.size() > outcomeColumn_ &&
           before.fields[outcomeColumn_] == answeredOutcome;
}

int Batch::run() {
    if (std::optional<int> early = prepare()) return *early;

    interrupts_.emplace(interruptGrace);
    results_.giveUpWhen(interrupts_->abort());
    writer_.emplace(results_, progress_, err_, alreadyWritten_, window_, failedBefore_,
                    [this] { interrupts_->abortNow(); });
    answers_.emplace(*lines_, *writer_, answerBacklogBytes, [this] { interrupts_->abortNow(); });
    // Every job may hold an answer at once: together they stay within the memory budget.
    HttpOptions transfers = environment_.httpOptions;
    transfers.maxResponseBytes =
        std::min(transfers.maxResponseBytes, environment_.memoryBudget / jobs_);
    HttpTransferPool pool(transfers, jobs_);
    pool.run([this] { return next(); },
             [this](HttpResult&& result) { finished(std::move(result)); },
             HttpPoolControl{&interrupts_->stopTaking(), &interrupts_->abort(),
                             [this] { return askAgainAt(); },
                             [this] { return answers_->handOver(); }, interrupts_->changed()});
    answers_->finish();
    keepPreviousLines();
    writer_->finishProgress();

    const std::size_t written = writer_->nextToWrite();
    const std::size_t failed = writer_->failed();
    if (writer_->writeFailed()) {
        tell(writer_->writeError());
        if (!toStandardOutput_ && results_.regularFile())
            tell("The results up to the last whole line are kept in " + options_.outPath +
                 "; pass --resume to continue once it can be written.");
        return toStatus(ExitCode::OutputFailed);
    }
    const bool readFailed = reader_->readFailed() || (decoding_ && decoding_->failed());
    if (decoding_ && decoding_->failed())
        tell("Cannot read " + inputName_ + " as " + options_.inputEncoding + ": " +
             decoding_->problem());
    else if (readFailed)
        tell("Cannot read " + inputName_ + " to its end: " + reader_->readProblem());
    if (!inputEnded_ || written != nextRecord_ || readFailed) {
        tell("Interrupted: " + std::to_string(written) + " records are written to " +
             (toStandardOutput_ ? std::string("standard output") : options_.outPath) +
             (toStandardOutput_ ? "." : "; run again with --resume to finish."));
        return toStatus(ExitCode::BatchIncomplete);
    }
    if (failed > 0) {
        tell(std::to_string(failed) + " of " + std::to_string(written) +
             " records failed; see the outcome and message columns of " +
             (toStandardOutput_ ? std::string("the results") : options_.outPath) + ".");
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
