#pragma once

#include <cstddef>

#include "exchange/MemoryBudget.h"
#include "http/HttpOptions.h"
#include "shared/AcceptedEndpoints.h"

namespace pelmatic::cli {

// What the program is built with rather than told on its command line: the endpoints it may
// post to and the transfer's bounds. The installed program uses the built-in list; only a test
// build of the same sources passes another.
struct VerifierEnvironment {
    AcceptedEndpoints endpoints;
    HttpOptions httpOptions = {};
    // What one answer's document may take, as in the window.
    std::size_t memoryBudget = MemoryBudget::defaultBytes();
};

// The whole program: parses argv, runs one record or a batch, returns the exit status.
int runVerifier(int argc, const char* const* argv, const VerifierEnvironment& environment);

}  // namespace pelmatic::cli
