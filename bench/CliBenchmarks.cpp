// The command-line verifier's batch beside its yardstick: a bare libcurl multi program posting
// the same request bodies at the same concurrency to the same loopback server, each run as a
// process of its own. And the verifier's memory at two lengths of batch.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AnswerGenerator.h"
#include "BenchTable.h"
#include "KeepAliveAnswerServer.h"
#include "PeakProbe.h"
#include "request/RequestComposer.h"

extern char** environ;

namespace pelmatic::bench {

namespace {

constexpr long batchJobs = 8;

KeepAliveAnswerServer& server() {
    static KeepAliveAnswerServer instance(makeAnswer(1));
    return instance;
}

InputFieldSet recordFields(std::size_t i) {
    InputFieldSet fields;
    fields.customerId = "C" + std::to_string(100000 + i);
    fields.phone = "217-555-" + std::to_string(1000 + i % 9000);
    fields.fullName = "Jane Q. Public " + std::to_string(i);
    fields.company = "Smith & Sons <Hardware>";
    fields.address = std::to_string(1 + i % 9999) + " Main Street";
    fields.suite = "Suite 200";
    fields.city = "Springfield";
    fields.state = "IL";
    fields.zip = std::to_string(60000 + i % 9999);
    fields.plus4 = "1234";
    return fields;
}

std::string csvField(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (const char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

const std::filesystem::path& workDirectory() {
    static const std::filesystem::path directory = [] {
        std::string pattern = std::filesystem::temp_directory_path() / "pelmatic-bench-cli-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary directory");
        return std::filesystem::path(pattern);
    }();
    return directory;
}

// The batch's input of `records` records, written once.
std::string inputFile(std::size_t records) {
    const std::filesystem::path path = workDirectory() / ("in-" + std::to_string(records) + ".csv");
    if (!std::filesystem::exists(path)) {
        std::ofstream out(path, std::ios::binary);
        out << "CustomerID,Phone,FullName,Company,Address,Suite,City,State,Zip,Plus4\r\n";
        for (std::size_t i = 0; i < records; ++i) {
            const InputFieldSet f = recordFields(i);
            for (const std::string* value : {&f.customerId, &f.phone, &f.fullName, &f.company,
                                             &f.address, &f.suite, &f.city, &f.state, &f.zip})
                out << csvField(*value) << ',';
            out << csvField(f.plus4) << "\r\n";
        }
    }
    return path;
}

struct ChildRun {
    int status = -1;
    double seconds = 0;
};

// Runs a program with the server's address in its environment and waits for it.
ChildRun runProgram(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    environment.push_back("PELMATIC_TEST_ENDPOINTS=" + server().url());
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return run;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The benchmark's build of pelmatic-verify on a batch.
ChildRun runBatch(std::size_t records) {
    return runProgram({PELMATIC_BENCH_VERIFY, "--batch", inputFile(records), "--out",
                       workDirectory() / "out.csv", "--overwrite", "--jobs",
                       std::to_string(batchJobs)});
}

// The request bodies of the batch's records, each as its length, a newline and its bytes.
std::string bodiesFile(std::size_t records) {
    const std::filesystem::path path =
        workDirectory() / ("bodies-" + std::to_string(records) + ".txt");
    if (!std::filesystem::exists(path)) {
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < records; ++i) {
            const std::string body = CreateSendingXML(recordFields(i));
            out << body.size() << '\n' << body;
        }
    }
    return path;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The batch and its yardstick, a bare libcurl multi program posting the same bodies at the
// same concurrency with connections reused and nothing else, run by turns, each first in every
// other round, so that both meet the same machine. Reports the median of each and their ratio.
void batchBesideBare(benchmark::State& state) {
    const std::size_t records = std::size_t(state.range(0));
    const std::string bodies = bodiesFile(records);
    inputFile(records);
    const int rounds = 9, warmUp = 1;
    std::vector<double> bare, batch;
    const auto runBare = [&] {
        return runProgram(
            {PELMATIC_BENCH_BARE_CURL_MULTI, server().url(), bodies, std::to_string(batchJobs)});
    };
    for (auto _ : state) {
        for (int round = 0; round < warmUp + rounds; ++round) {
            ChildRun b, p;
            if (round % 2 == 0) {
                b = runBare();
                p = runBatch(records);
            } else {
                p = runBatch(records);
                b = runBare();
            }
            if (b.status != 0) return state.SkipWithError("a transfer of the bare program failed");
            if (p.status != 0)
                return state.SkipWithError("the batch did not end with every record answered");
            if (round < warmUp) continue;
            bare.push_back(b.seconds);
            batch.push_back(p.seconds);
        }
        state.SetIterationTime(median(batch));
    }
    state.counters["bare_ms"] = median(bare) * 1e3;
    state.counters["batch_ms"] = median(batch) * 1e3;
    state.counters["ratio"] = median(batch) / median(bare);
    state.counters["records_per_s"] = double(records) / median(batch);
}

void batchPeak(benchmark::State& state) {
    const std::size_t records = std::size_t(state.range(0));
    ::setenv("PELMATIC_TEST_ENDPOINTS", server().url().c_str(), 1);
    const std::string in = inputFile(records);
    const std::string out = workDirectory() / "peak.csv";
    std::optional<long> peakKiB;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        peakKiB = childPeakKiB(PELMATIC_BENCH_PEAK_LAUNCHER,
                               {PELMATIC_BENCH_VERIFY, "--batch", in, "--out", out, "--overwrite",
                                "--jobs", std::to_string(batchJobs)});
        if (!peakKiB) {
            state.SkipWithError("the batch did not end with every record answered");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (peakKiB) state.counters["peak_MiB"] = double(*peakKiB) / 1024.0;
}

}  // namespace

}  // namespace pelmatic::bench

int main(int argc, char** argv) {
    using namespace pelmatic::bench;
    benchmark::RegisterBenchmark("batch", batchBesideBare)
        ->Arg(10000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    for (const int records : {1000, 100000})
        benchmark::RegisterBenchmark("batchPeak", batchPeak)
            ->Arg(records)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);

    const std::vector<Target> targets{
        {"15 batch (10k, 8 jobs)", "pelmatic-verify batch time / bare libcurl multi program",
         counterValue("batch/10000", "ratio"), 1.25},
        {"15 batch memory (100k)", "peak RSS at 100k records / at 1k",
         counterRatio("batchPeak/100000", "batchPeak/1000", "peak_MiB"), 1.2},
    };
    const int status = runAndReport(argc, argv, targets);
    std::error_code ignored;
    std::filesystem::remove_all(workDirectory(), ignored);
    return status;
}
