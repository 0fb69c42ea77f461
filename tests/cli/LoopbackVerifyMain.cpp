// The tests' build of pelmatic-verify: the same program, with its accepted endpoints taken
// from PELMATIC_TEST_ENDPOINTS (space-separated) instead of the built-in list, so that tests
// reach loopback servers on ports of the system's choosing. Every entry must be an address on
// 127.0.0.1: even this build posts nowhere else. It is never installed.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "VerifierEnvironment.h"

int main(int argc, char** argv) {
    const char* list = std::getenv("PELMATIC_TEST_ENDPOINTS");
    std::vector<std::string> urls;
    std::istringstream words(list ? list : "");
    for (std::string url; words >> url;) {
        if (!url.starts_with("http://127.0.0.1:") && !url.starts_with("https://127.0.0.1:")) {
            std::fprintf(stderr, "test endpoint %s is not on 127.0.0.1\n", url.c_str());
            return 2;
        }
        urls.push_back(url);
    }
    if (urls.empty()) {
        std::fprintf(stderr, "PELMATIC_TEST_ENDPOINTS names no endpoint\n");
        return 2;
    }
    pelmatic::cli::VerifierEnvironment environment{pelmatic::AcceptedEndpoints(urls)};
    if (const char* authority = std::getenv("PELMATIC_TEST_CA_BUNDLE"))
        environment.httpOptions.caBundlePath = authority;
    if (const char* budget = std::getenv("PELMATIC_TEST_MEMORY_BUDGET"))
        environment.memoryBudget = std::strtoull(budget, nullptr, 10);
    return pelmatic::cli::runVerifier(argc, argv, environment);
}
