/*
 * Runs the registered benchmarks and judges their results against limits. The reporter passed to
 * the library gathers times and counters by benchmark name while the runs go on; only afterwards
 * does each target's ratio function look its names up in that map. A ratio function returns
 * nothing when a name or counter is absent, and such a target makes the exit status 1 just as a
 * missed limit does.
 */
#include "BenchTable.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include <unistd.h>

namespace pelmatic::bench {

CollectingReporter::CollectingReporter()
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // Leaves out aggregate rows such as mean and median, failed runs, and runs without
        // iterations, which would divide by zero below.
        if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
            continue;
        // Built from the function name and arguments alone, as in "batch/10000", without the
        // suffixes the library adds for iterations or manual time. Targets have to use this short
        // form.
        const std::string name =
            run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
        const double seconds = run.real_accumulated_time / double(run.iterations);
        auto [it, fresh] = results_.try_emplace(name);
        // A new entry starts at 0 seconds, which no real time would beat, so the first run is
        // stored regardless. Repetitions of 0.8, 0.7 and 0.9 s leave 0.7.
        if (fresh || seconds < it->second.seconds) it->second.seconds = seconds;
        // Later repetitions overwrite earlier ones, so the counters may belong to another
        // repetition than the time kept.
        for (const auto& [counter, value] : run.counters) it->second.counters[counter] = value;
    }
}

std::function<std::optional<double>(const Results&)> timeRatio(std::string over, std::string under,
                                                               double scale) {
    // Captures by value, because the function is called long after these parameters are gone.
    return [=](const Results& results) -> std::optional<double> {
        const auto a = results.find(over), b = results.find(under);
        if (a == results.end() || b == results.end() || b->second.seconds <= 0) return {};
        return scale * a->second.seconds / b->second.seconds;
    };
}

std::function<std::optional<double>(const Results&)> counterRatio(std::string over,
                                                                  std::string under,
                                                                  std::string counter) {
    return [=](const Results& results) -> std::optional<double> {
        const auto a = results.find(over), b = results.find(under);
        if (a == results.end() || b == results.end()) return {};
        const auto x = a->second.counters.find(counter), y = b->second.counters.find(counter);
        // Both benchmarks need the counter, and the divisor has to be above zero: 24 over 20 gives
        // 1.2, while 24 over 0 gives nothing.
        if (x == a->second.counters.end() || y == b->second.counters.end() || y->second <= 0)
            return {};
        return x->second / y->second;
    };
}

std::function<std::optional<double>(const Results&)> counterValue(std::string benchmark,
                                                                  std::string counter) {
    return [=](const Results& results) -> std::optional<double> {
        const auto found = results.find(benchmark);
        if (found == results.end()) return {};
        const auto value = found->second.counters.find(counter);
        if (value == found->second.counters.end()) return {};
        return value->second;
    };
}

int runAndReport(int argc, char** argv, const std::vector<Target>& targets) {
    std::string tablePath;
    // The table flag is taken out here, since the library would report it as unrecognised and end
    // the program.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        constexpr const char* flag = "--pelmatic_table=";
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
            tablePath = argv[i] + std::strlen(flag);
        else
            args.push_back(argv[i]);
    }
    int count = int(args.size());
    // Removes the flags the library knows and lowers count; anything left besides the program name
    // ends with status 2 before a benchmark runs.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::ofstream table;
    // Opened for appending, so rows from earlier runs stay in the file.
    if (!tablePath.empty()) table.open(tablePath, std::ios::app);
    int status = 0;
    std::printf("\n%-34s %10s %8s  %s\n", "target", "ratio", "limit", "result");
    for (const Target& target : targets) {
        const std::optional<double> ratio = target.ratio(reporter.results());
        const char* verdict = !ratio ? "not measured" : *ratio <= target.limit ? "pass" : "FAIL";
        // A ratio equal to its limit passes. Filtering out a benchmark that a target needs also
        // gives status 1.
        if (!ratio || *ratio > target.limit) status = 1;
        char shown[32] = "-";
        // Only the text is rounded, not the value compared: 1.2504 against a limit of 1.25 shows
        // as 1.250 and still fails.
        if (ratio) std::snprintf(shown, sizeof shown, "%.3f", *ratio);
        std::printf("%-34s %10s %8.2f  %s   (%s)\n", target.name.c_str(), shown, target.limit,
                    verdict, target.measures.c_str());
        if (table)
            table << target.name << '\t' << shown << '\t' << target.limit << '\t' << verdict << '\t'
                  << target.measures << '\n';
    }
    std::fflush(stdout);
    return status;
}

}  // namespace pelmatic::bench
