#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelmatic::cli {

// Why the results file cannot be used, found before anything is sent: writeFailed tells a file
// that could not be written from one that must not be (an earlier run's, another input's).
class ResultFileError : public std::runtime_error {
  public:
    explicit ResultFileError(const std::string& what, bool writeFailed = false)
        : std::runtime_error(what), writeFailed_(writeFailed) {}
    bool writeFailed() const { return writeFailed_; }

  private:
    bool writeFailed_;
};

// The batch's results file. Every line goes out whole in one write(2) straight to the file, so
// a killed run leaves complete lines only, and a short write (a full disk) is cut back at once:
// the file never ends in half a record.
class ResultFile {
  public:
    ResultFile() = default;
    ~ResultFile();
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    // Starts the file with the header line. An existing file that is not empty is refused
    // unless overwrite is set, so that no earlier run's results are lost by mistake.
    void create(const std::string& path, const std::string& headerLine, bool overwrite);

    // Writes to standard output instead of a file, starting with the header line.
    void useStandardOutput(const std::string& headerLine);

    struct Written {
        std::size_t records = 0;
        std::size_t failed = 0;  // records whose outcome is not answeredOutcome
    };
    // Opens the file of an earlier run to continue it and tells what it holds after its
    // header. Its header must be header, whose last two columns are the outcome and the
    // message; a last record that was cut short is removed. A file that does not exist, is
    // empty or holds a part of the header only is started as create() would. lineBytes: the longest
    // line a run may have written.
    Written resume(const std::string& path, const std::vector<std::string>& header,
                   const std::string& headerLine, std::string_view answeredOutcome,
                   std::size_t lineBytes);

    // Writes line (one or more whole records). False, with the reason in lastError(), when it
    // could not be written whole; the file then ends after the previous line.
    bool append(const std::string& line);
    // A pipe or a terminal that nobody reads would hold a write for ever: once given up is
    // set, such a write ends as failed.
    void giveUpWhen(const std::atomic<bool>& givenUp) { givenUp_ = &givenUp; }
    const std::string& lastError() const { return lastError_; }
    // Whether the results go to a regular file, which keeps what was written for --resume.
    bool regularFile() const { return regular_; }

  private:
    void openForWriting(const std::string& path, int flags);
    void noteKind();
    bool waitForRoom();

    std::string path_;
    int fd_ = -1;
    bool ownsFd_ = true;
    std::uint64_t size_ = 0;
    std::string lastError_;
    bool regular_ = true;  // a regular file, whose writes never wait on a reader
    const std::atomic<bool>* givenUp_ = nullptr;
};

}  // namespace pelmatic::cli
