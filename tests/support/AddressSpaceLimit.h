#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <functional>

namespace pelmatic::test {

// AddressSanitizer reserves terabytes of address space for its shadow, so a limit on the
// address space cannot be set under it: tests that need one skip there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool addressSpaceCanBeLimited = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool addressSpaceCanBeLimited = false;
#else
inline constexpr bool addressSpaceCanBeLimited = true;
#endif
#else
inline constexpr bool addressSpaceCanBeLimited = true;
#endif

// This process's address space now, in bytes (the first field of /proc/self/statm, in pages).
inline std::size_t addressSpaceInUse() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm) {
        if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    return std::size_t(pages) * std::size_t(sysconf(_SC_PAGESIZE));
}

// Runs body in a child process. prepare runs first, unlimited; then the child's address space
// is limited to what it uses plus headroom bytes and body runs. Returns the child's exit status
// (body's return value), or -1 when it did not exit normally (a crash, an abort).
inline int inChildWithAddressSpaceLimit(std::size_t headroom, const std::function<void()>& prepare,
                                        const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        prepare();
        const rlimit limit{addressSpaceInUse() + headroom, RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(100);
        const int status = body();
        std::fflush(nullptr);
        _exit(status);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace pelmatic::test
