// The command-line verifier's batch beside its yardstick: a bare libcurl multi loop posting the
// same request bodies at the same concurrency to the same loopback server. And its memory at
// two lengths of batch, each run in a process of its own.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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

// Runs the benchmark's build of pelmatic-verify on a batch and waits for it.
ChildRun runBatch(std::size_t records) {
    const std::string in = inputFile(records);
    const std::string out = workDirectory() / "out.csv";
    std::vector<std::string> words = {
        PELMATIC_BENCH_VERIFY,    "--batch", in, "--out", out, "--overwrite", "--jobs",
        std::to_string(batchJobs)};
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

void batchCli(benchmark::State& state) {
    const std::size_t records = std::size_t(state.range(0));
    server();
    inputFile(records);
    for (auto _ : state) {
        const ChildRun run = runBatch(records);
        if (run.status != 0) {
            state.SkipWithError("the batch did not end with every record answered");
            break;
        }
        state.SetIterationTime(run.seconds);
    }
    state.counters["records_per_s"] =
        benchmark::Counter(double(records) * state.iterations(), benchmark::Counter::kIsRate);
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

std::size_t discard(char*, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(size * count, '\0');
    return size * count;
}

// The yardstick: the same bodies, the same concurrency, connections reused, nothing else.
void referenceCurlMulti(benchmark::State& state) {
    const std::size_t records = std::size_t(state.range(0));
    std::vector<std::string> bodies;
    for (std::size_t i = 0; i < records; ++i) bodies.push_back(CreateSendingXML(recordFields(i)));
    const std::string url = server().url();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
    headers = curl_slist_append(headers, "Expect:");

    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        CURLM* multi = curl_multi_init();
        std::vector<CURL*> handles(batchJobs);
        std::vector<std::string> answers(batchJobs);
        std::map<CURL*, std::size_t> slotOf;
        std::size_t next = 0, finished = 0;
        const auto startNext = [&](std::size_t slot) {
            CURL* easy = handles[slot];
            answers[slot].clear();
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bodies[next].data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bodies[next].size()));
            curl_multi_add_handle(multi, easy);
            ++next;
        };
        for (std::size_t slot = 0; slot < handles.size(); ++slot) {
            CURL* easy = handles[slot] = curl_easy_init();
            slotOf[easy] = slot;
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answers[slot]);
            if (next < records) startNext(slot);
        }
        bool failed = false;
        while (finished < records && !failed) {
            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                CURL* easy = message->easy_handle;
                if (message->data.result != CURLE_OK) failed = true;
                curl_multi_remove_handle(multi, easy);
                ++finished;
                if (next < records) startNext(slotOf[easy]);
            }
            if (finished < records) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
        for (CURL* easy : handles) curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
        if (failed) {
            state.SkipWithError("a transfer failed");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    curl_slist_free_all(headers);
    state.counters["records_per_s"] =
        benchmark::Counter(double(records) * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

}  // namespace pelmatic::bench

int main(int argc, char** argv) {
    using namespace pelmatic::bench;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::RegisterBenchmark("reference/curlMulti", referenceCurlMulti)
        ->Arg(10000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3);
    benchmark::RegisterBenchmark("batch/cli", batchCli)
        ->Arg(10000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3);
    for (const int records : {1000, 100000})
        benchmark::RegisterBenchmark("batchPeak", batchPeak)
            ->Arg(records)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);

    const std::vector<Target> targets{
        {"15 batch (10k, 8 jobs)", "pelmatic-verify batch time / bare libcurl multi",
         timeRatio("batch/cli/10000", "reference/curlMulti/10000"), 1.25},
        {"15 batch memory (100k)", "peak RSS at 100k records / at 1k",
         counterRatio("batchPeak/100000", "batchPeak/1000", "peak_MiB"), 1.2},
    };
    const int status = runAndReport(argc, argv, targets);
    std::error_code ignored;
    std::filesystem::remove_all(workDirectory(), ignored);
    curl_global_cleanup();
    return status;
}
