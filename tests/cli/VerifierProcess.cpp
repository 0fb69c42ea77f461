/*
 * Runs a program as a child process with its streams redirected, and reports how it ended and what
 * it wrote. The constructor prepares arguments, environment and redirections, then spawns the
 * child; wait() reaps it, collects the output and stores the result in ended_. Later wait() calls
 * return that stored result, and the destructor uses it to tell whether a child still has to be
 * killed. With a terminal, a reader thread fills terminalText_, which may be read only after that
 * thread is joined.
 */
#include "VerifierProcess.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace pelmatic::test {

namespace {

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

std::string temporaryPath(const char* stem) {
    std::string pattern = std::filesystem::temp_directory_path() / (std::string(stem) + "XXXXXX");
    // mkstemp replaces the X's in place and creates the file, which is why the child can later
    // open it without O_CREAT.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("no temporary file");
    ::close(fd);
    return pattern;
}

}  // namespace

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

VerifierProcess::VerifierProcess(std::vector<std::string> endpoints,
                                 std::vector<std::string> arguments, bool errorOnTerminal,
                                 const std::string& inputPath)
    : outPath_(temporaryPath("pelmatic-verify-out-")),
      errPath_(temporaryPath("pelmatic-verify-err-")) {
    std::vector<std::string> argv{PELMATIC_VERIFY_LOOPBACK};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argvPointers;
    // Pointers are taken only once argv is complete, since a growing vector could move its strings
    // and leave them dangling.
    for (std::string& word : argv) argvPointers.push_back(word.data());
    argvPointers.push_back(nullptr);

    // The environment of the test (CTest's, without proxies) plus the endpoints.
    std::vector<std::string> environment;
    // An inherited endpoint list is dropped, so the child finds just the one added below.
    for (char** entry = environ; *entry; ++entry)
        if (!std::string_view(*entry).starts_with("PELMATIC_TEST_ENDPOINTS="))
            environment.emplace_back(*entry);
    environment.push_back("PELMATIC_TEST_ENDPOINTS=" + joined(endpoints));
    std::vector<char*> environmentPointers;
    for (std::string& entry : environment) environmentPointers.push_back(entry.data());
    environmentPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(), O_WRONLY | O_TRUNC,
                                     0);
    int terminalSide = -1;
    if (errorOnTerminal) {
        if (::openpty(&terminal_, &terminalSide, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("no pseudo-terminal");
        posix_spawn_file_actions_adddup2(&actions, terminalSide, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                         O_WRONLY | O_TRUNC, 0);
    }
    // The child starts with SIGINT handled by default, whatever the test runner does with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    // SIGTERM is reset too; the empty mask matters because blocked signals stay blocked across
    // exec.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int failed = posix_spawn(&pid_, argv.front().c_str(), &actions, &attributes,
                                   argvPointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child has its own duplicate by now. Were this copy left open, the reader's loop would
    // not see the terminal end.
    if (terminalSide >= 0) {
        ::close(terminalSide);
        // Read as it comes, so the program never blocks on a full terminal; ends at the
        // program's end, when the last holder of the terminal's other side closes it.
        terminalReader_ = std::thread([this] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(terminal_, buffer, sizeof buffer);
                // On Linux, reading the master side fails with EIO once the other side is closed,
                // so an error counts as the end, like 0.
                if (n <= 0) break;
                terminalText_.append(buffer, std::size_t(n));
            }
        });
    }
    if (failed != 0) throw std::runtime_error("could not start " + argv.front());
}

VerifierProcess::~VerifierProcess() {
    // wait() after the kill reaps the child and joins the reader; destroying a joinable thread
    // would terminate the test program.
    if (!ended_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    std::filesystem::remove(outPath_);
    std::filesystem::remove(errPath_);
}

void VerifierProcess::signal(int number) const { ::kill(pid_, number); }

VerifierRun VerifierProcess::wait() {
    // A child can be reaped only once, so repeated calls get the stored result.
    if (ended_) return *ended_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    VerifierRun run;
    // Exit code 3 gives exitStatus 3 and signal 0; death by SIGKILL gives an empty exitStatus and
    // signal 9.
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = readFile(outPath_);
    run.err = readFile(errPath_);
    if (terminalReader_.joinable()) {
        // The join comes before the close and the copy because the reader uses terminal_ and
        // appends to terminalText_ without a lock.
        terminalReader_.join();
        ::close(terminal_);
        run.err = terminalText_;
    }
    ended_ = run;
    return run;
}

VerifierRun VerifierProcess::waitAtMost(std::chrono::seconds bound) {
    std::promise<void> ended;
    std::thread watchdog([this, bound, done = ended.get_future()] {
        if (done.wait_for(bound) == std::future_status::timeout) signal(SIGKILL);
    });
    const VerifierRun run = wait();
    // Wakes the watchdog early; without it, the join would last until the bound had passed.
    ended.set_value();
    watchdog.join();
    return run;
}

VerifierRun VerifierProcess::run(std::vector<std::string> endpoints,
                                 std::vector<std::string> arguments, const std::string& inputPath) {
    VerifierProcess process(std::move(endpoints), std::move(arguments), false, inputPath);
    return process.wait();
}

ScratchDirectory::ScratchDirectory() {
    std::string pattern = std::filesystem::temp_directory_path() / "pelmatic-cli-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary directory");
    root_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ignored);
}

std::string ScratchDirectory::write(const std::string& name, const std::string& content) const {
    const std::string file = path(name);
    // The temporary stream closes at the end of this statement, so the content is flushed before
    // the path is returned.
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

}  // namespace pelmatic::test
