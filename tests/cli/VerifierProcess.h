#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelmatic::test {

// How a run of the program ended: its exit status (or the signal that ended it) and what it
// wrote to its standard output and standard error.
struct VerifierRun {
    std::optional<int> exitStatus;  // empty when a signal ended it
    int signal = 0;
    std::string out;
    std::string err;
};

// The tests' build of pelmatic-verify as a real process, accepting endpoints (loopback URLs)
// given here. Its standard output and error go to files, read when it has ended.
class VerifierProcess {
  public:
    // errorOnTerminal: standard error is a terminal (a pseudo-terminal the test reads);
    // inputPath: the file standard input reads.
    VerifierProcess(std::vector<std::string> endpoints, std::vector<std::string> arguments,
                    bool errorOnTerminal = false, const std::string& inputPath = "/dev/null");
    ~VerifierProcess();
    VerifierProcess(const VerifierProcess&) = delete;
    VerifierProcess& operator=(const VerifierProcess&) = delete;

    void signal(int number) const;
    // Waits for the process to end.
    VerifierRun wait();
    // As wait(), but a process still running after bound is killed (only a failing test's is).
    VerifierRun waitAtMost(std::chrono::seconds bound);

    // Starts the program and waits for it.
    static VerifierRun run(std::vector<std::string> endpoints, std::vector<std::string> arguments,
                           const std::string& inputPath = "/dev/null");

  private:
    pid_t pid_ = -1;
    std::string outPath_;
    std::string errPath_;
    std::optional<VerifierRun> ended_;
    int terminal_ = -1;  // the pseudo-terminal's master side
    std::string terminalText_;
    std::thread terminalReader_;
};

// A directory of its own for one test, removed with everything in it at the end.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    std::string path(const std::string& name) const { return root_ + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const;

  private:
    std::string root_;
};

std::string readFile(const std::string& path);

}  // namespace pelmatic::test
