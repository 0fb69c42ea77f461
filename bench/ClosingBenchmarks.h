#pragma once

#include <vector>

#include "BenchTable.h"

namespace pelmatic::bench {

// The time from Exit during an exchange, and from the close box during the parse of an answer
// with 400,000 entity declarations (8 MB), to the end of the program's process.
void registerClosingBenchmarks();
std::vector<Target> closingTargets();

}  // namespace pelmatic::bench
