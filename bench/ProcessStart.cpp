/*
 * Starts child processes and learns from a single line on a pipe when they are ready. Both
 * spawning routines work the same way: the child gets the pipe's write end as descriptor 3, the
 * parent closes its own copy of that end, then waits in readLine for a bounded time. The timing
 * routine subtracts its start time from the clock value the child reports, while the display class
 * keeps its server running until destruction.
 */
#include "ProcessStart.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace pelmatic::bench {

namespace {

constexpr int probeFd = 3;

long long monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// This process's environment with the given variables replaced or added.
std::vector<std::string> mergedEnvironment(const Environment& overrides) {
    // The comparison includes the equals sign, so overriding DISPLAY drops "DISPLAY=:0" but keeps
    // "DISPLAYFD=3".
    std::vector<std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        for (const auto& [name, value] : overrides)
            if (text.substr(0, name.size() + 1) == name + "=") replaced = true;
        if (!replaced) merged.emplace_back(text);
    }
    for (const auto& [name, value] : overrides) merged.push_back(name + "=" + value);
    return merged;
}

// The result points into the strings' own buffers, so the vector must outlive it unchanged. The
// closing null ends the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Reads one line from fd, waiting at most timeoutMs in all.
std::string readLine(int fd, int timeoutMs) {
    std::string line;
    // One deadline covers all chunks: with 30000 ms, a first chunk after 12 s leaves the next poll
    // 18000 ms. On timeout, error or end of file, whatever has arrived is returned, possibly
    // nothing.
    const long long deadline = monotonicNanoseconds() + timeoutMs * 1000000LL;
    while (line.find('\n') == std::string::npos) {
        const long long left = (deadline - monotonicNanoseconds()) / 1000000;
        if (left <= 0) break;
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, int(left)) <= 0) break;
        char buffer[64];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        line.append(buffer, std::size_t(got));
    }
    return line;
}

}  // namespace

std::optional<double> secondsToFirstPaint(const std::string& program, const std::string& probe,
                                          const Environment& environment) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    Environment overrides = environment;
    overrides.emplace_back("LD_PRELOAD", probe);
    overrides.emplace_back("PELMATIC_STARTUP_PROBE_FD", std::to_string(probeFd));
    std::vector<std::string> env = mergedEnvironment(overrides);
    std::vector<char*> envp = pointers(env);
    std::vector<std::string> args{program};
    std::vector<char*> argv = pointers(args);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 lacks the close-on-exec flag, so it survives into the program while
    // the original pipe descriptors close.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], probeFd);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const long long start = monotonicNanoseconds();
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this end open, a child that died silently would give no end of file,
    // and the read would last the full timeout.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return {};
    }
    const std::string line = readLine(pipeFds[0], 30000);
    close(pipeFds[0]);
    // A child that stays silent may still be running, and waitpid would then block forever.
    if (line.empty()) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (line.empty()) return {};
    // Both values come from CLOCK_MONOTONIC, which processes share: 5120000000 minus 5000000000
    // gives 0.12 s.
    return double(std::strtoll(line.c_str(), nullptr, 10) - start) * 1e-9;
}

VirtualDisplay::VirtualDisplay() {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], probeFd);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"Xvfb",      "-displayfd", std::to_string(probeFd),
                                  "-screen",   "0",          "1280x1024x24",
                                  "-nolisten", "tcp"};
    std::vector<char*> argv = pointers(args);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return;
    }
    // Stored before the read, so the destructor stops the server even if no display number
    // arrives.
    pid_ = pid;
    // The server writes its display number once it accepts connections.
    std::string line = readLine(pipeFds[0], 20000);
    close(pipeFds[0]);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // A line "99" becomes ":99".
    if (!line.empty()) display_ = ":" + line;
}

VirtualDisplay::~VirtualDisplay() {
    // With pid_ still -1, kill would signal every process it may reach.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

}  // namespace pelmatic::bench
