/*
 * Reads this process's peak from /proc, and a helper program's by spawning it with its standard
 * output on a pipe and parsing what it prints. The optional comes back empty when the pipe or the
 * spawn fails, the helper does not exit with 0, or its output holds no figure.
 */
#include "PeakProbe.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace pelmatic::bench {

long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // rfind from position 0 tests only the start of the line. Without such a line the result is
    // -1.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

std::optional<long> childPeakKiB(const std::string& program, const std::vector<std::string>& args) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent gives up its own write end next, or the read loop would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return {};
    }
    // The output is drained before waitpid, since a child blocked on a full pipe would never exit.
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, std::size_t(got));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    const std::size_t at = output.find("peak_kib=");
    if (at == std::string::npos) return {};
    // Skips the 9 characters of the key, so "peak_kib=2048 check=7" gives 2048.
    return std::strtol(output.c_str() + at + 9, nullptr, 10);
}

}  // namespace pelmatic::bench
