// An answer's decoding: a byte that does not decode ends it in time linear in the bytes before
// it, whatever follows; a cancel ends it at once; the text kept of a refused answer is small.
// Each encoding's yardstick is its own decoding of valid text of the same size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BenchTable.h"
#include "text/TextDecoder.h"

namespace {

using namespace pelmatic;
using namespace std::string_literals;

constexpr std::size_t mib = std::size_t{1} << 20;

// A valid character and a character that fails, in each encoding.
struct Encoding {
    const char* charset;
    std::string valid;
    std::string bad;
};

// The order matters: main takes Shift_JIS by its index 2 and UTF-8 as the last, so a new encoding
// belongs before the last and after the third. The utf-16le strings need the s suffix, since a
// plain literal would be cut at its zero byte.
const std::vector<Encoding>& encodings() {
    static const std::vector<Encoding> all = {
        {"us-ascii", "a", "\xFF"},
        {"windows-1252", "\x80", "\x81"},
        {"Shift_JIS", "\x93\xFA", "\x81\x20"},
        {"utf-16le", "a\0"s, "\x00\xD8"s},
        {"utf-8", "\xC3\xA9", "\xED\xA0\x80"},
    };
    return all;
}

// Appends whole units until there are at least the bytes asked for, so a character is not cut: 64
// bytes of a 3-byte unit give 22 units, 66 bytes. The room for one more unit avoids a reallocation
// at the end. Zero bytes give an empty string; the unit itself must not be empty.
std::string repeated(const std::string& unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    return out;
}

// Decodes validBytes of text, then badBytes of characters that fail.
void decode(benchmark::State& state, const Encoding& encoding, std::size_t validBytes,
            std::size_t badBytes) {
    const std::string body =
        repeated(encoding.valid, validBytes) + repeated(encoding.bad, badBytes);
    const std::string contentType = "text/xml; charset="s + encoding.charset;
    std::size_t kept = 0;
    for (auto _ : state) {
        // Each round decodes a fresh copy, so nothing the decoding does to its input reaches the
        // next round. The copying is kept off the clock.
        state.PauseTiming();
        std::string bytes = body;
        state.ResumeTiming();
        const DecodedText decoded = decodeAnswer(bytes, contentType);
        // With bad bytes present the decoding has to end in an error; if it does not, the time is
        // not that of a refusal.
        if (badBytes > 0 && !decoded.error) state.SkipWithError("the bad bytes were decoded");
        // The capacity and not the size, as what counts is the memory that the decoded text still
        // holds.
        kept = decoded.text.capacity();
        benchmark::DoNotOptimize(decoded.text.data());
    }
    state.counters["keptPerByte"] = static_cast<double>(kept) / static_cast<double>(body.size());
}

// From a cancel set while 256 MiB are decoding until the decoding returns.
void cancelWhileDecoding(benchmark::State& state, const Encoding& encoding) {
    const std::string body = repeated(encoding.valid, 256 * mib);
    const std::string contentType = "text/xml; charset="s + encoding.charset;
    double slowest = 0;
    for (auto _ : state) {
        // New flags for each round, as a cancel left over from the last one would end the decoding
        // at once.
        std::atomic<bool> cancel{false};
        std::atomic<bool> started{false};
        std::chrono::steady_clock::time_point setAt;
        std::thread canceller([&] {
            while (!started.load()) std::this_thread::yield();
            // Lets the decoding get well under way first. It has to last longer than these 20 ms,
            // or it ends before the cancel and the round is reported as an error.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            setAt = std::chrono::steady_clock::now();
            cancel.store(true);
        });
        std::string bytes = body;
        // Set only after the copy is made, so that the 20 ms run against the decoding and not
        // against the copying.
        started.store(true);
        const DecodedText decoded = decodeAnswer(bytes, contentType, {.cancel = &cancel});
        // Read before the join, so that the canceller's own end does not count. setAt is read only
        // after the join, which makes the other thread's write to it visible here.
        const auto returned = std::chrono::steady_clock::now();
        canceller.join();
        if (!decoded.error || decoded.error->kind != TextDecodeFailure::Cancelled)
            state.SkipWithError("the decoding ended before the cancel");
        const double latency = std::chrono::duration<double>(returned - setAt).count();
        state.SetIterationTime(latency);
        // Kept beside the averaged time, because the target judges the worst round.
        slowest = std::max(slowest, latency);
    }
    state.counters["slowestSeconds"] = slowest;
}

// Used for registering and for the targets alike, so that the two agree, as in
// "decode/utf-8/cancel".
std::string name(const Encoding& encoding, const char* what) {
    return "decode/"s + encoding.charset + "/" + what;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<bench::Target> targets;
    for (const Encoding& encoding : encodings()) {
        benchmark::RegisterBenchmark(name(encoding, "2MiBValid").c_str(), decode, encoding, 2 * mib,
                                     0)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name(encoding, "4MiBValidThenBad").c_str(), decode, encoding,
                                     4 * mib, 64)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(3);
        benchmark::RegisterBenchmark(name(encoding, "16MiBValidThenBad").c_str(), decode, encoding,
                                     16 * mib, 64)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(3);
        benchmark::RegisterBenchmark(name(encoding, "2MiBBad").c_str(), decode, encoding, 0,
                                     2 * mib)
            ->Unit(benchmark::kMicrosecond);
        // The factor 0.25 makes up for four times the text. If 4 MiB take 5 ms and 16 MiB take 20
        // ms, the figure is 4 x 0.25 = 1; at 80 ms it would be 16 x 0.25 = 4.
        targets.push_back({"decode linear "s + encoding.charset,
                           "(16 MiB then a bad byte) / 4 x (4 MiB then a bad byte)",
                           bench::timeRatio(name(encoding, "16MiBValidThenBad"),
                                            name(encoding, "4MiBValidThenBad"), 0.25),
                           // Linear is 1, quadratic 4.
                           2.0});
        // The first character already fails, so the decoding should stop there: where 2 MiB of
        // text take 2 ms, bad bytes may take 20 microseconds.
        targets.push_back({"2 MiB bad "s + encoding.charset, "2 MiB of bad bytes / 2 MiB of text",
                           bench::timeRatio(name(encoding, "2MiBBad"), name(encoding, "2MiBValid")),
                           0.01});
    }
    const Encoding& utf8 = encodings().back();
    const Encoding& shiftJis = encodings()[2];
    benchmark::RegisterBenchmark("decode/utf-8/64MiBBad", decode, utf8, 0, 64 * mib)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    // For 64 MiB the limit of 0.01 allows about 671,000 bytes of capacity. The name is written out
    // in both places and has to stay the same.
    targets.push_back({"kept text of bad bytes", "text kept / bytes of 64 MiB of bad UTF-8",
                       bench::counterValue("decode/utf-8/64MiBBad", "keptPerByte"), 0.01});
    // The pointers stay good because the list of encodings is static and is not changed after it
    // is made.
    for (const Encoding* encoding : {&shiftJis, &utf8}) {
        benchmark::RegisterBenchmark(name(*encoding, "cancel").c_str(), cancelWhileDecoding,
                                     *encoding)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        targets.push_back({"cancel a decoding "s + encoding->charset,
                           "seconds from the cancel to the return / 1 s",
                           bench::counterValue(name(*encoding, "cancel"), "slowestSeconds"), 1.0});
    }
    return bench::runAndReport(argc, argv, targets);
}
