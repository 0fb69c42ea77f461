// Looking at an answer: Find next from the root to a label only the last of 10,000 records
// holds, against a bare memmem over the same labels in the same order; opening the exchange
// window on the 10,000-record answer against opening it on a one-record answer.
#include "LookingBenchmarks.h"

#include <benchmark/benchmark.h>

#include <cstring>

#include <QApplication>
#include <QLineEdit>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AnswerGenerator.h"
#include "request/RequestComposer.h"
#include "window/AddressVerify.h"
#include "window/ExchangeWindow.h"
#include "window/FindBar.h"
#include "window/TreeFinder.h"

namespace pelmatic::bench {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Every label in the tree's order, depth first, as the view shows them.
void collectLabels(const TreeView& tree, TreeView::NodeIndex parent,
                   std::vector<std::string_view>& out) {
    for (std::size_t row = 0; row < tree.childCount(parent); ++row) {
        const TreeView::NodeIndex node = tree.child(parent, row);
        out.push_back(tree.Text(node));
        collectLabels(tree, node, out);
    }
}

void findNext(benchmark::State& state) {
    constexpr std::size_t records = 10000;
    // The last record's company: no other label holds it.
    const std::string needle = "Acme Widgets " + std::to_string(records - 1);
    const std::string answer = makeAnswer(records);
    AddressVerify window;
    window.show();
    window.receivingxmltext = answer;
    window.state().ResponseDocument().loadXML(window.receivingxmltext);
    window.CreateNodes();
    std::vector<std::string_view> labels;
    collectLabels(window.tree(), 0, labels);

    window.openFind();
    FindBar& bar = *window.findBar();
    // Asked in another case, as a user types it: the search folds case.
    bar.field()->setText(QString::fromStdString(needle).toLower());
    QTreeView& view = *window.tvwOutput;
    const QModelIndex root = view.model()->index(0, 0);
    QApplication::processEvents();

    const int rounds = 15;
    std::vector<double> bare, find, walk;
    const TreeFinder finder(window.tree());
    const QString asked = bar.field()->text();
    const TreeView::NodeIndex rootNode = window.tree().child(0, 0);
    std::size_t scanned = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            auto start = Clock::now();
            std::size_t at = 0;
            while (at < labels.size() &&
                   !memmem(labels[at].data(), labels[at].size(), needle.data(), needle.size()))
                ++at;
            bare.push_back(secondsSince(start));
            scanned = at;
            benchmark::DoNotOptimize(at);

            view.collapseAll();
            view.setCurrentIndex(root);
            start = Clock::now();
            bar.findNext();
            find.push_back(secondsSince(start));

            // The walk alone, without opening levels and scrolling.
            start = Clock::now();
            benchmark::DoNotOptimize(finder.find(asked, rootNode, TreeFinder::Direction::Forward));
            walk.push_back(secondsSince(start));
            if (view.currentIndex().data().toString().toStdString() != needle)
                return state.SkipWithError("Find next did not find the last record's label");
        }
        state.SetIterationTime(median(find));
    }
    state.counters["labels"] = double(scanned);
    state.counters["memmem_ms"] = median(bare) * 1e3;
    state.counters["find_ms"] = median(find) * 1e3;
    state.counters["walk_ms"] = median(walk) * 1e3;
    state.counters["ratio"] = median(find) / median(bare);
}

// A state as an exchange with an answer of `records` leaves it.
std::unique_ptr<VerificationState> exchanged(std::size_t records) {
    auto state = std::make_unique<VerificationState>();
    ExchangeRecord& record = state->lastExchange;
    record.outcome = ExchangeOutcome::Answered;
    record.endpoint = "http://127.0.0.1:9/xml.asp";
    record.startedAt = std::chrono::system_clock::now();
    record.requestBody = CreateSendingXML(InputFieldSet{});
    record.requestHeaders = {{"Content-Type", "text/xml; charset=utf-8"}};
    record.status = 200;
    record.reasonPhrase = "OK";
    state->receivingxmltext = makeAnswer(records);
    record.responseHeaders =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(state->receivingxmltext.size()) +
        "\r\n\r\n";
    record.wireBytes = state->receivingxmltext.size();
    record.bodyIsText = true;
    record.charset = "UTF-8";
    record.charsetSource = CharsetSource::Header;
    return state;
}

// From nothing to the exchange window painted on the screen.
double openExchangeWindow(const VerificationState& state) {
    const auto start = Clock::now();
    auto window = std::make_unique<ExchangeWindow>(state);
    window->show();
    QApplication::processEvents();
    window->repaint();
    const double seconds = secondsSince(start);
    window.reset();
    QApplication::processEvents();
    return seconds;
}

// Both answers by turns, so that both openings meet the same process state.
void openExchange(benchmark::State& state) {
    const auto one = exchanged(1);
    const auto many = exchanged(10000);
    const int rounds = 25, warmUp = 3;
    std::vector<double> small, huge;
    for (auto _ : state) {
        for (int round = 0; round < warmUp + rounds; ++round) {
            const double s = openExchangeWindow(*one);
            const double h = openExchangeWindow(*many);
            if (round < warmUp) continue;
            small.push_back(s);
            huge.push_back(h);
        }
        state.SetIterationTime(median(huge));
    }
    state.counters["one_record_ms"] = median(small) * 1e3;
    state.counters["10k_records_ms"] = median(huge) * 1e3;
    state.counters["ratio"] = median(huge) / median(small);
}

}  // namespace

void registerLookingBenchmarks() {
    benchmark::RegisterBenchmark("findNext/10k", findNext)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("openExchange", openExchange)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
}

std::vector<Target> lookingTargets() {
    return {
        {"14 find next (10k)", "root to the last record's label / bare memmem, same labels",
         counterValue("findNext/10k", "ratio"), 1.5},
        {"14 open exchange (10k vs 1)", "exchange window shown, 10,000 records / 1",
         counterValue("openExchange", "ratio"), 1.5},
    };
}

}  // namespace pelmatic::bench
