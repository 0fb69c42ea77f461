// The window's benchmarks, offscreen: clearing the tree through the Qt model, the first paint
// after a rebuild, the memory of a shown answer and the time to start, each beside its
// yardstick in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "AnswerGenerator.h"
#include "BenchTable.h"
#include "ClosingBenchmarks.h"
#include "LookingBenchmarks.h"
#include "PeakProbe.h"
#include "ProcessStart.h"
#include "window/AddressVerify.h"

namespace pelmatic::bench {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const std::string& answer(std::size_t records) {
    static std::map<std::size_t, std::string> answers;
    auto found = answers.find(records);
    if (found == answers.end()) found = answers.emplace(records, makeAnswer(records)).first;
    return found->second;
}

// One window for all the benchmarks, shown offscreen; closed before the application ends.
std::unique_ptr<AddressVerify> window;
// The records of the answer the window holds; 0 when it holds another answer.
std::size_t loadedRecords = 0;

// The window, holding the answer of `records`.
AddressVerify& windowWith(std::size_t records) {
    if (!window) {
        window = std::make_unique<AddressVerify>();
        window->show();
        QApplication::processEvents();
    }
    if (loadedRecords != records) {
        // Loaded from a copy kept aside, as an exchange would store a fresh answer.
        window->receivingxmltext = answer(records);
        window->state().ResponseDocument().loadXML(window->receivingxmltext);
        loadedRecords = records;
    }
    return *window;
}

// Lets the window do whatever a change left it to do: layout, repaint.
void settle(AddressVerify& window) {
    QApplication::processEvents();
    window.tvwOutput->repaint();
    QApplication::processEvents();
}

void treeBuildWindow(benchmark::State& state) {
    AddressVerify& window = windowWith(std::size_t(state.range(0)));
    for (auto _ : state) {
        window.CmdClear_Click();
        settle(window);
        const auto start = Clock::now();
        window.CreateNodes();
        settle(window);
        state.SetIterationTime(secondsSince(start));
    }
    state.counters["nodes"] = double(window.tree().Nodes().Count());
}

void treeClearWindow(benchmark::State& state) {
    AddressVerify& window = windowWith(std::size_t(state.range(0)));
    for (auto _ : state) {
        window.CreateNodes();
        // As a user would have it: the root opened, so that the view holds rows below it.
        window.tvwOutput->expand(window.tvwOutput->model()->index(0, 0));
        settle(window);
        const auto start = Clock::now();
        window.CmdClear_Click();
        settle(window);
        state.SetIterationTime(secondsSince(start));
    }
}

// Reads a buffer larger than the caches, so that the rebuild before a paint leaves the caches
// equally cold whatever its size: a big rebuild would otherwise evict the toolkit's own code and
// data and make the paint after it look dearer than the view's work is.
void evictCaches() {
    static std::vector<char> buffer(std::size_t{96} << 20, 1);
    unsigned sum = 0;
    for (std::size_t i = 0; i < buffer.size(); i += 64)
        sum += static_cast<unsigned char>(buffer[i]++);
    benchmark::DoNotOptimize(sum);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The seconds the tree view takes to paint after a rebuild from an answer of `records`.
double paintAfterRebuild(std::size_t records) {
    AddressVerify& window = windowWith(records);
    window.CreateNodes();
    evictCaches();
    // Nothing of the view's runs between the rebuild and the paint: the paint does all the
    // view's work after a reset.
    const auto start = Clock::now();
    window.tvwOutput->viewport()->repaint();
    QApplication::processEvents();
    return secondsSince(start);
}

// One answer and the huge one by turns, so that both paints meet the same process state.
void firstPaint(benchmark::State& state) {
    const int rounds = 15;
    std::vector<double> small, huge;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            small.push_back(paintAfterRebuild(1));
            huge.push_back(paintAfterRebuild(10000));
        }
        state.SetIterationTime(median(huge));
    }
    state.counters["one_record_ms"] = median(small) * 1e3;
    state.counters["10k_records_ms"] = median(huge) * 1e3;
    state.counters["ratio"] = median(huge) / median(small);
}

// An answer whose one element holds a megabyte of text and 999 comments, each followed by a
// character of text: every text child of the element is labelled with the element's whole
// text, so the level shows 1,999 rows, 1,000 of them labelled with over a megabyte.
std::string mixedContentAnswer() {
    std::string text = "<r><a>";
    text.append(std::size_t{1} << 20, 'x');
    for (int i = 0; i < 999; ++i) text += "<!---->y";
    text += "</a></r>";
    return text;
}

// Shows `answer` with its root open; returns the index of the root's first child.
QModelIndex showWithRootOpen(AddressVerify& window, const std::string& answer) {
    window.receivingxmltext = answer;
    window.state().ResponseDocument().loadXML(window.receivingxmltext);
    window.CreateNodes();
    QTreeView& view = *window.tvwOutput;
    const QModelIndex root = view.model()->index(0, 0);
    view.expand(root);
    settle(window);
    return view.model()->index(0, 0, root);
}

// The seconds from asking the view to open `level` until it has been painted.
double openLevel(AddressVerify& window, const QModelIndex& level) {
    QTreeView& view = *window.tvwOutput;
    view.collapse(level);
    settle(window);
    const auto start = Clock::now();
    view.expand(level);
    settle(window);
    return secondsSince(start);
}

// Opening the mixed-content level against opening a level of one short text child, by turns.
void openMixedLevel(benchmark::State& state) {
    AddressVerify& window = windowWith(1);
    const std::string mixed = mixedContentAnswer();
    // The level of one short text child, in a view whose page is full of rows already, as the
    // mixed level's page is once it opens: both openings lay out and paint one page.
    std::string simple = "<r><a>x</a>";
    for (int i = 0; i < 60; ++i) simple += "<b/>";
    simple += "</r>";
    // The same with the view's page nearly empty: the opening then paints three rows.
    const std::string alone = "<r><a>x</a></r>";
    const int rounds = 9;
    std::vector<double> shortTimes, aloneTimes, mixedTimes;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            shortTimes.push_back(openLevel(window, showWithRootOpen(window, simple)));
            aloneTimes.push_back(openLevel(window, showWithRootOpen(window, alone)));
            mixedTimes.push_back(openLevel(window, showWithRootOpen(window, mixed)));
        }
        state.SetIterationTime(median(mixedTimes));
    }
    state.counters["rows"] =
        double(window.tvwOutput->model()->rowCount(showWithRootOpen(window, mixed)));
    state.counters["short_ms"] = median(shortTimes) * 1e3;
    state.counters["alone_ms"] = median(aloneTimes) * 1e3;
    state.counters["mixed_ms"] = median(mixedTimes) * 1e3;
    state.counters["ratio"] = median(mixedTimes) / median(shortTimes);
    loadedRecords = 0;
}

void peak(benchmark::State& state, const char* program, std::vector<std::string> args) {
    args.push_back(std::to_string(state.range(0)));
    std::optional<long> kib;
    for (auto _ : state) {
        const auto start = Clock::now();
        kib = childPeakKiB(program, args);
        state.SetIterationTime(secondsSince(start));
    }
    if (!kib) return state.SkipWithError("the memory probe failed");
    state.counters["peak_MiB"] = double(*kib) / 1024;
}

// Starts the bare window and the program by turns, each first in every other round, so that both
// meet the same machine, and reports the median of each and their ratio.
void startup(benchmark::State& state, bool virtualDisplay) {
    std::unique_ptr<VirtualDisplay> display;
    Environment environment;
    if (virtualDisplay) {
        display = std::make_unique<VirtualDisplay>();
        if (display->display().empty()) return state.SkipWithError("Xvfb could not be started");
        environment = {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display->display()}};
    } else {
        environment = {{"QT_QPA_PLATFORM", "offscreen"}};
    }
    const int rounds = 21, warmUp = 2;
    std::vector<double> bare, pelmatic;
    const auto start = [&](const char* program) {
        return secondsToFirstPaint(program, PELMATIC_STARTUP_PROBE, environment);
    };
    for (auto _ : state) {
        for (int round = 0; round < warmUp + rounds; ++round) {
            std::optional<double> b, p;
            if (round % 2 == 0) {
                b = start(PELMATIC_BENCH_BARE_WINDOW);
                p = start(PELMATIC_EXECUTABLE);
            } else {
                p = start(PELMATIC_EXECUTABLE);
                b = start(PELMATIC_BENCH_BARE_WINDOW);
            }
            if (!b || !p) return state.SkipWithError("a program did not report its first paint");
            if (round < warmUp) continue;
            bare.push_back(*b);
            pelmatic.push_back(*p);
        }
        state.SetIterationTime(median(pelmatic));
    }
    state.counters["bare_ms"] = median(bare) * 1e3;
    state.counters["pelmatic_ms"] = median(pelmatic) * 1e3;
    state.counters["ratio"] = median(pelmatic) / median(bare);
}

}  // namespace

}  // namespace pelmatic::bench

int main(int argc, char** argv) {
    using namespace pelmatic::bench;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    benchmark::RegisterBenchmark("firstPaint", firstPaint)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("treeBuild/window", treeBuildWindow)
        ->Arg(10000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("treeClear/window", treeClearWindow)
        ->Arg(10000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("openLevel/mixed", openMixedLevel)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    for (const int records : {10000, 100000}) {
        benchmark::RegisterBenchmark("peak/pugixml", peak, PELMATIC_BENCH_PEAK,
                                     std::vector<std::string>{"pugixml"})
            ->Arg(records)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark("peak/window", peak, PELMATIC_BENCH_PEAK_WINDOW,
                                     std::vector<std::string>{})
            ->Arg(records)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    benchmark::RegisterBenchmark("startup/offscreen", startup, false)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("startup/xvfb", startup, true)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);

    registerLookingBenchmarks();
    registerClosingBenchmarks();

    std::vector<Target> targets{
        {"4 memory window (10k)", "peak RSS window / pugixml",
         counterRatio("peak/window/10000", "peak/pugixml/10000", "peak_MiB"), 1.8},
        {"4 memory window (100k)", "peak RSS window / pugixml",
         counterRatio("peak/window/100000", "peak/pugixml/100000", "peak_MiB"), 2.5},
        {"5 clear window (10k)", "Clear command / CreateNodes, through the Qt model",
         timeRatio("treeClear/window/10000", "treeBuild/window/10000"), 0.1},
        {"6 first paint (10k vs 1)", "paint after rebuild, 10,000 records / 1",
         counterValue("firstPaint", "ratio"), 1.5},
        {"9 open mixed level", "open 1 MiB text + 999 comments / one short child, full page",
         counterValue("openLevel/mixed", "ratio"), 3},
        {"7 start (offscreen)", "pelmatic / bare Qt window of the same 30 controls, medians",
         counterValue("startup/offscreen", "ratio"), 1.15},
        {"7 start (Xvfb)", "pelmatic / bare Qt window of the same 30 controls, medians",
         counterValue("startup/xvfb", "ratio"), 1.15},
    };
    for (Target& target : lookingTargets()) targets.push_back(std::move(target));
    for (Target& target : closingTargets()) targets.push_back(std::move(target));
    const int status = runAndReport(argc, argv, targets);
    window.reset();
    return status;
}
