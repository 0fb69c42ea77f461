#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelmatic::bench {

// The peak resident memory (VmHWM) of this process so far, in KiB.
long peakResidentKiB();

// Runs a helper program with args and reads the "peak_kib=N" line it prints: each peak is
// measured in a process of its own, so that one measurement's memory cannot lift another's.
std::optional<long> childPeakKiB(const std::string& program, const std::vector<std::string>& args);

}  // namespace pelmatic::bench
