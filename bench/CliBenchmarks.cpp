// The command-line verifier's batch beside its yardstick: a bare libcurl multi program posting
// the same request bodies at the same concurrency to the same loopback server, each run as a
// process of its own, against an instant server and one that takes 20 ms an answer, as a real
// service does. And the verifier's memory at two lengths of batch, and with large answers.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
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
// A service that answers each record after 20 ms, worked by 64 jobs: 3,200 records a second is
// the most any client gets from it.
constexpr long slowJobs = 64;
constexpr std::chrono::milliseconds slowAnswer{20};
// Answers of about 100 KB (40 records of the service's shape).
constexpr std::size_t largeAnswerRecords = 40;

KeepAliveAnswerServer& server() {
    static KeepAliveAnswerServer instance(makeAnswer(1));
    return instance;
}

KeepAliveAnswerServer& slowServer() {
    static KeepAliveAnswerServer instance(makeAnswer(1), slowAnswer);
    return instance;
}

const std::string& largeAnswer() {
    static const std::string answer = makeAnswer(largeAnswerRecords);
    return answer;
}

KeepAliveAnswerServer& largeServer() {
    static KeepAliveAnswerServer instance(largeAnswer());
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
    double cpuSeconds = 0;  // user and system time of the program
};

// Runs a program with the server's address in its environment and waits for it.
ChildRun runProgram(std::vector<std::string> words, const std::string& url = server().url()) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    environment.push_back("PELMATIC_TEST_ENDPOINTS=" + url);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return run;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The benchmark's build of pelmatic-verify on a batch.
ChildRun runBatch(std::size_t records, long jobs = batchJobs,
                  const std::string& url = server().url()) {
    return runProgram({PELMATIC_BENCH_VERIFY, "--batch", inputFile(records), "--out",
                       workDirectory() / "out.csv", "--overwrite", "--jobs", std::to_string(jobs)},
                      url);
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

// Against the service that takes 20 ms an answer, with 64 jobs: the batch's throughput beside
// what the service allows, and its processor time a record beside the bare program's.
void slowBatchBesideBare(benchmark::State& state) {
    const std::size_t records = std::size_t(state.range(0));
    const std::string bodies = bodiesFile(records);
    inputFile(records);
    const std::string url = slowServer().url();
    // Five rounds, each program first in every other one: the processor time of a run of two
    // seconds swings by a tenth on a shared machine.
    const int rounds = 5;
    std::vector<double> batchSeconds, bareSeconds, batchCpu, bareCpu;
    const auto runBare = [&] {
        return runProgram({PELMATIC_BENCH_BARE_CURL_MULTI, url, bodies, std::to_string(slowJobs)},
                          url);
    };
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            ChildRun b, p;
            if (round % 2 == 0) {
                b = runBare();
                p = runBatch(records, slowJobs, url);
            } else {
                p = runBatch(records, slowJobs, url);
                b = runBare();
            }
            if (b.status != 0) return state.SkipWithError("a transfer of the bare program failed");
            if (p.status != 0)
                return state.SkipWithError("the batch did not end with every record answered");
            batchSeconds.push_back(p.seconds);
            bareSeconds.push_back(b.seconds);
            batchCpu.push_back(p.cpuSeconds);
            bareCpu.push_back(b.cpuSeconds);
        }
        state.SetIterationTime(median(batchSeconds));
    }
    const double limit = double(slowJobs) / std::chrono::duration<double>(slowAnswer).count();
    const double throughput = double(records) / median(batchSeconds);
    state.counters["records_per_s"] = throughput;
    state.counters["bare_records_per_s"] = double(records) / median(bareSeconds);
    state.counters["limit_per_s"] = limit;
    state.counters["limit_over_throughput"] = limit / throughput;
    state.counters["cpu_us_per_record"] = median(batchCpu) / double(records) * 1e6;
    state.counters["bare_cpu_us_per_record"] = median(bareCpu) / double(records) * 1e6;
    state.counters["cpu_ratio"] = median(batchCpu) / median(bareCpu);
}

// The peak memory of a batch of `records` at `jobs` against the server at url, in KiB, with
// its time as the iteration's.
std::optional<long> batchPeakKiB(benchmark::State& state, const std::string& url, long jobs) {
    const std::size_t records = std::size_t(state.range(0));
    ::setenv("PELMATIC_TEST_ENDPOINTS", url.c_str(), 1);
    const std::string in = inputFile(records);
    const std::string out = workDirectory() / "peak.csv";
    std::optional<long> peakKiB;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        peakKiB = childPeakKiB(PELMATIC_BENCH_PEAK_LAUNCHER,
                               {PELMATIC_BENCH_VERIFY, "--batch", in, "--out", out, "--overwrite",
                                "--jobs", std::to_string(jobs)});
        if (!peakKiB) {
            state.SkipWithError("the batch did not end with every record answered");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return peakKiB;
}

// Peak memory of a batch of 100 KB answers with 64 jobs, beside 64 answers and 50 MB.
void largeAnswerPeak(benchmark::State& state) {
    const std::optional<long> peakKiB = batchPeakKiB(state, largeServer().url(), slowJobs);
    if (!peakKiB) return;
    const double allowed = double(slowJobs) * double(largeAnswer().size()) + 50.0 * (1 << 20);
    state.counters["peak_MiB"] = double(*peakKiB) / 1024.0;
    state.counters["allowed_MiB"] = allowed / (1 << 20);
    state.counters["peak_over_allowed"] = double(*peakKiB) * 1024.0 / allowed;
}

void batchPeak(benchmark::State& state) {
    if (const std::optional<long> peakKiB = batchPeakKiB(state, server().url(), batchJobs))
        state.counters["peak_MiB"] = double(*peakKiB) / 1024.0;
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
    benchmark::RegisterBenchmark("slowBatch", slowBatchBesideBare)
        ->Arg(6400)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("largeAnswerPeak", largeAnswerPeak)
        ->Arg(2000)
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
        {"15 batch, 20 ms service (64 jobs)", "64 / 20 ms over the batch's records a second",
         counterValue("slowBatch/6400", "limit_over_throughput"), 1 / 0.95},
        {"15 batch CPU, 20 ms service", "processor time a record / bare libcurl multi program's",
         counterValue("slowBatch/6400", "cpu_ratio"), 1.3},
        {"15 batch memory, 100 KB answers", "peak RSS / (64 answers + 50 MB)",
         counterValue("largeAnswerPeak/2000", "peak_over_allowed"), 1.0},
    };
    const int status = runAndReport(argc, argv, targets);
    std::error_code ignored;
    std::filesystem::remove_all(workDirectory(), ignored);
    return status;
}
