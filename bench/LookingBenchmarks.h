#pragma once

#include <vector>

#include "BenchTable.h"

namespace pelmatic::bench {

// Find next over the 10,000-record answer and opening the exchange window, each beside its
// yardstick; the window's benchmark program registers them and lists their targets.
void registerLookingBenchmarks();
std::vector<Target> lookingTargets();

}  // namespace pelmatic::bench
