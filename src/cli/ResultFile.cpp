#include "ResultFile.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "CsvRecordReader.h"

namespace pelmatic::cli {

namespace {

std::string systemReason() { return std::strerror(errno); }

}  // namespace

ResultFile::~ResultFile() {
    if (fd_ >= 0 && ownsFd_) ::close(fd_);
}

void ResultFile::noteKind() {
    struct stat opened {};
    regular_ = ::fstat(fd_, &opened) != 0 || S_ISREG(opened.st_mode);
}

void ResultFile::useStandardOutput(const std::string& headerLine) {
    path_ = "standard output";
    fd_ = STDOUT_FILENO;
    ownsFd_ = false;
    size_ = 0;
    noteKind();
    if (!append(headerLine)) throw ResultFileError(lastError_, true);
}

void ResultFile::openForWriting(const std::string& path, int flags) {
    path_ = path;
    fd_ = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ < 0) throw ResultFileError("Cannot write " + path + ": " + systemReason(), true);
    noteKind();
}

// Waits, a tenth of a second at a time, until the reader has made room; false once given up.
bool ResultFile::waitForRoom() {
    pollfd output{fd_, POLLOUT, 0};
    while (!givenUp_->load()) {
        const int ready = ::poll(&output, 1, 100);
        if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
    }
    return false;
}

void ResultFile::create(const std::string& path, const std::string& headerLine, bool overwrite) {
    struct stat existing {};
    if (!overwrite && ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        existing.st_size > 0)
        throw ResultFileError(path +
                              " already holds results. Pass --resume to continue it, or "
                              "--overwrite to replace it.");
    // A regular file is cut to nothing; a device or a pipe (/dev/stdout) is written as it is.
    openForWriting(path,
                   O_CREAT | (S_ISREG(existing.st_mode) || existing.st_mode == 0 ? O_TRUNC : 0));
    size_ = 0;
    if (!append(headerLine)) throw ResultFileError(lastError_, true);
}

ResultFile::Written ResultFile::resume(const std::string& path,
                                       const std::vector<std::string>& header,
                                       const std::string& headerLine,
                                       std::string_view answeredOutcome, std::size_t lineBytes) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) != 0 || existing.st_size == 0) {
        create(path, headerLine, true);
        return {};
    }
    if (!S_ISREG(existing.st_mode))
        throw ResultFileError("Cannot resume " + path + ": it is not a regular file");

    std::ifstream input(path, std::ios::binary);
    if (!input) throw ResultFileError("Cannot read " + path + ": " + systemReason());
    // A run killed while it wrote the header left a part of it, and no record yet.
    if (static_cast<std::uint64_t>(existing.st_size) < headerLine.size()) {
        std::string start(static_cast<std::size_t>(existing.st_size), '\0');
        if (input.read(start.data(), existing.st_size) && headerLine.starts_with(start)) {
            create(path, headerLine, true);
            return {};
        }
        input.clear();
        input.seekg(0);
    }
    CsvRecordReader reader(input, false, lineBytes);
    std::uint64_t keep = 0;
    Written written;
    bool headerSeen = false;
    while (std::optional<CsvRecord> record = reader.next()) {
        // Only the last record can be incomplete: the one a killed run or a full disk cut.
        if (!record->problem.empty() || !record->terminated) {
            if (reader.next())
                throw ResultFileError("Cannot resume " + path + ": line " +
                                      std::to_string(record->line) +
                                      " is not a record this program wrote");
            break;
        }
        if (!headerSeen) {
            if (record->fields != header)
                throw ResultFileError("Cannot resume " + path +
                                      ": its header is not the one this input gives (was it "
                                      "written for another file?)");
            headerSeen = true;
        } else {
            if (record->fields.size() != header.size())
                throw ResultFileError("Cannot resume " + path + ": line " +
                                      std::to_string(record->line) +
                                      " does not have the columns of its header");
            ++written.records;
            if (record->fields[header.size() - 2] != answeredOutcome) ++written.failed;
        }
        keep = record->endOffset;
    }
    if (reader.readFailed())
        throw ResultFileError("Cannot read " + path + ": " + reader.readProblem());
    if (!headerSeen)
        throw ResultFileError("Cannot resume " + path + ": it has no complete header line");

    openForWriting(path, 0);
    if (::ftruncate(fd_, static_cast<off_t>(keep)) != 0 ||
        ::lseek(fd_, static_cast<off_t>(keep), SEEK_SET) < 0)
        throw ResultFileError("Cannot write " + path + ": " + systemReason(), true);
    size_ = keep;
    return written;
}

bool ResultFile::append(const std::string& line) {
    std::size_t written = 0;
    // Where a write can wait on a reader, it goes in pieces small enough to go in at once
    // when there is room, each after waiting for that room.
    const bool waits = givenUp_ && !regular_;
    while (written < line.size()) {
        if (waits && !waitForRoom()) {
            lastError_ = "Cannot write " + path_ +
                         ": nothing read the results before the run "
                         "was stopped";
            return false;
        }
        const std::size_t piece =
            waits ? std::min<std::size_t>(line.size() - written, PIPE_BUF) : line.size() - written;
        const ssize_t n = ::write(fd_, line.data() + written, piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            lastError_ = "Cannot write " + path_ + ": " +
                         (n < 0 ? systemReason() : std::string("nothing was written"));
            // Cut back to the last whole line, so that a resumed run finds no half record.
            if (written > 0 && ownsFd_ && ::ftruncate(fd_, static_cast<off_t>(size_)) == 0)
                ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    size_ += written;
    return true;
}

}  // namespace pelmatic::cli
