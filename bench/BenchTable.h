#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelmatic::bench {

// What one benchmark measured: seconds an iteration (real or manual time), the least over its
// repetitions, and its user counters as last reported.
struct Measured {
    double seconds = 0;
    std::map<std::string, double> counters;
};

using Results = std::map<std::string, Measured>;

// Prints every run as the console reporter does and keeps what it measured, by the name the
// benchmark was registered under.
class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    // In colour only on a terminal, so that a log file stays plain text.
    CollectingReporter();
    void ReportRuns(const std::vector<Run>& runs) override;
    const Results& results() const { return results_; }

  private:
    Results results_;
};

// One line of the table: a ratio worked out from the results, and the limit it must keep.
struct Target {
    std::string name;
    std::string measures;  // what is divided by what, in words
    std::function<std::optional<double>(const Results&)> ratio;
    double limit;
};

// The ratio of two benchmarks' times, or of one counter of two benchmarks.
std::function<std::optional<double>(const Results&)> timeRatio(std::string over, std::string under,
                                                               double scale = 1);
std::function<std::optional<double>(const Results&)> counterRatio(std::string over,
                                                                  std::string under,
                                                                  std::string counter);

// A counter of one benchmark that is itself a ratio.
std::function<std::optional<double>(const Results&)> counterValue(std::string benchmark,
                                                                  std::string counter);

// Runs the registered benchmarks, then prints the targets as a table. Rows go also, tab
// separated, to the file named by --pelmatic_table=FILE, for the script that gathers them.
// Returns the process's exit status: 0 when every target was measured and kept.
int runAndReport(int argc, char** argv, const std::vector<Target>& targets);

}  // namespace pelmatic::bench
