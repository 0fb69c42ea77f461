// The core's benchmarks and the yardsticks they are held against, measured side by side in one
// run; the table at the end gives each target's ratio and limit.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>

#include "AnswerGenerator.h"
#include "BareParsers.h"
#include "BenchTable.h"
#include "LoopbackAnswerServer.h"
#include "PeakProbe.h"
#include "PugiReference.h"
#include "exchange/VerificationExchange.h"
#include "request/RequestComposer.h"
#include "tree/ResponseFieldLookup.h"
#include "tree/ResponseTree.h"

namespace pelmatic::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Records in the answer of one ordinary verification: about 11 KB.
constexpr std::size_t smallAnswerRecords = 4;
// Both lookup benchmarks search for this same name, so their ratio compares like with like.
constexpr const char* lookedUpName = "AddressErrorCode";

// Makes each size's answer once and keeps it for the life of the process. A map's elements do not
// move when others are added, so the references that callers hold stay valid as further sizes are
// asked for.
const std::string& answer(std::size_t records) {
    static std::map<std::size_t, std::string> answers;
    auto found = answers.find(records);
    if (found == answers.end()) found = answers.emplace(records, makeAnswer(records)).first;
    return found->second;
}

// Loads each size once and shares the document among the benchmarks that only read it, so that
// loading stays out of their times. An answer that does not load throws, since nothing measured on
// it would mean anything.
const XmlDocument& parsedAnswer(std::size_t records) {
    static std::map<std::size_t, std::unique_ptr<XmlDocument>> documents;
    auto& document = documents[records];
    if (!document) {
        document = std::make_unique<XmlDocument>();
        if (!document->loadXML(answer(records))) throw std::runtime_error("answer did not load");
    }
    return *document;
}

// The pugixml counterpart of parsedAnswer, over the same text, so that both lookups search the
// same records.
const pugi::xml_document& pugiAnswer(std::size_t records) {
    static std::map<std::size_t, std::unique_ptr<pugi::xml_document>> documents;
    auto& document = documents[records];
    if (!document) {
        document = std::make_unique<pugi::xml_document>();
        pugiParse(*document, answer(records));
    }
    return *document;
}

InputFieldSet typedFields() {
    InputFieldSet fields;
    fields.customerId = "Enter Your Customer ID Here";
    fields.phone = "217-555-0134";
    fields.fullName = "Jane Q. Public";
    // The ampersand and the opening angle bracket cannot stand raw in XML text, so this field
    // gives the composing something to escape.
    fields.company = "Smith & Sons <Hardware>";
    fields.address = "1234 Main Street";
    fields.suite = "Suite 200";
    fields.city = "Springfield";
    fields.state = "IL";
    fields.zip = "62704";
    fields.plus4 = "1234";
    return fields;
}

void compose(benchmark::State& state) {
    const InputFieldSet fields = typedFields();
    for (auto _ : state) benchmark::DoNotOptimize(CreateSendingXML(fields));
}

// Started on first use and shared by the verification and its curl yardstick, so that both post to
// the same server and get the same four-record answer.
LoopbackAnswerServer& smallAnswerServer() {
    static LoopbackAnswerServer server(answer(smallAnswerRecords));
    return server;
}

void verification(benchmark::State& state) {
    LoopbackAnswerServer& server = smallAnswerServer();
    const AcceptedEndpoints endpoints({server.url()});
    VerificationState verificationState;
    TreeView tree;
    // VerifyXML reports trouble through the context's callback, which stores the message here. The
    // loop looks at it after each round, so that a failed exchange ends the benchmark and is not
    // timed as a fast one.
    std::string failure;
    ExchangeContext context{endpoints, verificationState, tree,
                            [&](const std::string& message) { failure = message; }};
    const InputFieldSet fields = typedFields();
    for (auto _ : state) {
        // Composing is inside the timed loop, so a round runs from the typed fields to the filled
        // tree. The curl yardstick composes its request once, before its loop.
        verificationState.sendingxmltext = CreateSendingXML(fields);
        VerifyXML(verificationState.sendingxmltext, server.url(), context);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
    }
    // Both counters describe the last round: the size of the text received and the nodes it left
    // in the tree. They show that the exchange brought a real answer.
    state.counters["answer_bytes"] = double(verificationState.receivingxmltext.size());
    state.counters["tree_nodes"] = double(tree.Nodes().Count());
}

// libcurl's write callback: it has to return the number of bytes it was given, as any other number
// makes the transfer fail with a write error.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// A bare libcurl post of the same request with a fresh handle, then a bare pugixml parse.
void referenceCurlPostPugiParse(benchmark::State& state) {
    LoopbackAnswerServer& server = smallAnswerServer();
    const std::string url = server.url();
    const std::string request = CreateSendingXML(typedFields());
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
    // A header with a name and no value tells libcurl to leave it out, so no round can wait for a
    // "100 Continue" before its body is sent. The list has to outlive each handle that uses it and
    // is freed after the loop.
    headers = curl_slist_append(headers, "Expect:");
    std::string body;
    for (auto _ : state) {
        body.clear();
        // A new handle has no connection to reuse, so each round pays for its own connect, request
        // and answer.
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        // libcurl keeps only the pointer here and does not copy the data, so request must stay
        // alive and unchanged until the transfer is over. The size is given separately, so no
        // terminating zero is looked for.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.size()));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        const CURLcode result = curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        if (result != CURLE_OK) {
            state.SkipWithError(curl_easy_strerror(result));
            // Leaves the loop without returning, so that the header list is still freed below.
            break;
        }
        pugi::xml_document doc;
        pugiParse(doc, body);
        benchmark::DoNotOptimize(doc.document_element());
    }
    curl_slist_free_all(headers);
    state.counters["answer_bytes"] = double(body.size());
}

void parseRebuild(benchmark::State& state) {
    const std::size_t records = std::size_t(state.range(0));
    const std::string& text = answer(records);
    XmlDocument document;
    TreeView tree;
    // Every size is timed in the steady state of repeated verifications: the first round,
    // which maps the memory that later rounds reuse, is not timed.
    document.loadXML(text);
    // The tree is filled once here too, so that the first timed round, like the later ones, meets
    // a tree that already holds nodes.
    CreateNodes(document, tree);
    for (auto _ : state) {
        document.loadXML(text);
        CreateNodes(document, tree);
    }
    // Checked after the last round: a tree with nodes missing, or with those of several rounds
    // piled up, would make the time worthless, so it is reported as an error.
    if (tree.Nodes().Count() != expectedTreeNodes(records))
        state.SkipWithError("the tree does not have the expected number of nodes");
    state.counters["MB"] = double(text.size()) / 1e6;
    state.counters["nodes"] = double(tree.Nodes().Count());
}

void referencePugiParseWalk(benchmark::State& state) {
    const std::string& text = answer(std::size_t(state.range(0)));
    pugi::xml_document doc;
    // The same untimed first round as in parseRebuild, so that neither side of the ratio pays for
    // its first use of memory alone.
    pugiParse(doc, text);
    for (auto _ : state) {
        pugiParse(doc, text);
        // The walk visits the texts as well, to set against the tree that parseRebuild makes from
        // the document; its result is kept so that the compiler cannot drop the work.
        benchmark::DoNotOptimize(pugiWalkTexts(doc));
    }
}

void loadOnly(benchmark::State& state) {
    const std::string& text = answer(std::size_t(state.range(0)));
    XmlDocument document;
    document.loadXML(text);
    for (auto _ : state) benchmark::DoNotOptimize(document.loadXML(text));
}

// The parsers bare over the answer: libxml2's SAX parser, chosen, and expat.
void bareParser(benchmark::State& state, std::size_t (*parse)(std::string_view)) {
    const std::string& text = answer(std::size_t(state.range(0)));
    // A count of zero elements means that the parser gave up. It is tried once before the loop, so
    // that the check costs the timed rounds nothing.
    if (parse(text) == 0) return state.SkipWithError("the parser refused the answer");
    for (auto _ : state) benchmark::DoNotOptimize(parse(text));
}

// Hostile answers, each refused; their time beside that of an ordinary answer of 8 MB.
std::string times(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

std::string hostileAnswer(const std::string& shape) {
    if (shape == "nestedEntities") {
        // Ten levels: e0 is the 4 characters of "boom" and each later one refers ten times to the
        // one before. So e1 stands for 40 characters, e2 for 400 and e9 for 4 x 10^9, from a text
        // of well under 1 KB.
        std::string subset = "<!ENTITY e0 \"boom\">";
        for (int level = 1; level < 10; ++level)
            subset += "<!ENTITY e" + std::to_string(level) + " \"" +
                      times("&e" + std::to_string(level - 1) + ";", 10) + "\">";
        return "<!DOCTYPE r [" + subset + "]><r>&e9;</r>";
    }
    // One level only, so a limit on nesting would not catch it: 100,000 references to an entity of
    // 100,000 characters stand for 10^10 characters, from a text of about 400 KB.
    if (shape == "longEntityManyTimes")
        return "<!DOCTYPE r [<!ENTITY a \"" + std::string(100'000, 'x') + "\">]><r>" +
               times("&a;", 100'000) + "</r>";
    // Any other shape ends here. Nothing refers to the entities, so the cost lies in the
    // declarations themselves and not in expansion.
    std::string subset;  // 400,000 declarations, 8 MB
    for (int i = 0; i < 400'000; ++i) subset += "<!ENTITY e" + std::to_string(i) + " \"v\">";
    return "<!DOCTYPE r [" + subset + "]><r/>";
}

void hostile(benchmark::State& state, const std::string& shape) {
    const std::string text = hostileAnswer(shape);
    XmlDocument document;
    for (auto _ : state) {
        // The time wanted is that of a refusal. An answer that loads after all ends the benchmark
        // with an error, so it cannot pass for a quick refusal.
        if (document.loadXML(text)) return state.SkipWithError("a hostile answer loaded");
    }
    state.counters["MB"] = double(text.size()) / 1e6;
    // From the document's own account of its last load: it shows whether a refusal that is quick
    // was also small in memory.
    state.counters["peak_KiB"] = double(document.lastLoadPeakBytes()) / 1024;
}

void referencePugiParse(benchmark::State& state) {
    const std::string& text = answer(std::size_t(state.range(0)));
    pugi::xml_document doc;
    pugiParse(doc, text);
    for (auto _ : state) {
        pugiParse(doc, text);
        benchmark::DoNotOptimize(doc.document_element());
    }
}

void rebuildOnly(benchmark::State& state) {
    const XmlDocument& document = parsedAnswer(std::size_t(state.range(0)));
    TreeView tree;
    // Filled before the loop, so each timed round works on a tree that already holds nodes.
    // treeBuild/store differs in this: it empties the tree outside the clock and times the
    // building alone.
    CreateNodes(document, tree);
    for (auto _ : state) CreateNodes(document, tree);
}

void treeBuildStore(benchmark::State& state) {
    const XmlDocument& document = parsedAnswer(std::size_t(state.range(0)));
    TreeView tree;
    for (auto _ : state) {
        // Outside the timed span. Manual timing hands over only the seconds given to
        // SetIterationTime, so the cost of clearing is kept out of the build time.
        tree.Nodes().Clear();
        const auto start = Clock::now();
        CreateNodes(document, tree);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["nodes"] = double(tree.Nodes().Count());
}

void treeClearStore(benchmark::State& state) {
    const XmlDocument& document = parsedAnswer(std::size_t(state.range(0)));
    TreeView tree;
    for (auto _ : state) {
        // The tree has to be filled again for each round, as the round empties it; only the Clear
        // below is timed.
        CreateNodes(document, tree);
        tree.child(tree.child(0, 0), 0);  // the child index a view builds, gone with the rest
        const auto start = Clock::now();
        tree.Nodes().Clear();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void lookup(benchmark::State& state) {
    const XmlDocument& document = parsedAnswer(std::size_t(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(GetNode(document, lookedUpName));
}

void referencePugiLookup(benchmark::State& state) {
    const pugi::xml_document& doc = pugiAnswer(std::size_t(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(pugiFindLast(doc, lookedUpName));
}

// Measures in a process of its own, because a process's peak resident memory never goes down:
// within this one, the largest benchmark run so far would hide all smaller ones. The mode and the
// record count are passed to the probe as its arguments.
void peak(benchmark::State& state, const char* mode) {
    const std::string records = std::to_string(state.range(0));
    std::optional<long> kib;
    for (auto _ : state) {
        const auto start = Clock::now();
        kib = childPeakKiB(PELMATIC_BENCH_PEAK, {mode, records});
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    // An empty result means that the probe gave no figure, and then no counter is set. Otherwise
    // KiB become MiB: 51,200 KiB are reported as 50.
    if (!kib) return state.SkipWithError("the memory probe failed");
    state.counters["peak_MiB"] = double(*kib) / 1024;
}

}  // namespace

}  // namespace pelmatic::bench

int main(int argc, char** argv) {
    using namespace pelmatic::bench;
    // libcurl's global state is set up before any benchmark runs and released only after
    // runAndReport has returned, since the benchmarks make their handles in between.
    curl_global_init(CURL_GLOBAL_DEFAULT);

    benchmark::RegisterBenchmark("compose", compose)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("verification/loopback", verification)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(1.0);
    benchmark::RegisterBenchmark("reference/curlPostPugiParse", referenceCurlPostPugiParse)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(1.0);
    // The argument becomes part of the name, as in "parseRebuild/1000", and the targets below look
    // results up by such names. The largest size gets two repetitions and the others three.
    for (const int records : {1000, 10000, 100000}) {
        benchmark::RegisterBenchmark("parseRebuild", parseRebuild)
            ->Arg(records)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(records >= 100000 ? 2 : 3)
            ->ReportAggregatesOnly(false);
        benchmark::RegisterBenchmark("reference/pugiParseWalk", referencePugiParseWalk)
            ->Arg(records)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(records >= 100000 ? 2 : 3);
    }
    // These split the figures above into loading and rebuilding. No target uses them; they help to
    // find which half of parseRebuild has become slower.
    for (const int records : {1000, 10000, 100000}) {
        benchmark::RegisterBenchmark("loadXML", loadOnly)
            ->Arg(records)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("reference/pugiParse", referencePugiParse)
            ->Arg(records)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("rebuild", rebuildOnly)
            ->Arg(records)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("parser/libxml2", bareParser, libxml2ElementCount)
        ->Arg(10000)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("parser/expat", bareParser, expatElementCount)
        ->Arg(10000)
        ->Unit(benchmark::kMillisecond);
    // An ordinary answer of about 8 MB, the yardstick of the hostile ones.
    benchmark::RegisterBenchmark("loadXML", loadOnly)->Arg(3200)->Unit(benchmark::kMillisecond);
    // Each shape is both the end of the benchmark's name and the argument that hostileAnswer
    // compares, so a misspelt one would quietly get the answer with 400,000 declarations.
    // longEntityManyTimes is measured without a target of its own.
    for (const char* shape : {"nestedEntities", "longEntityManyTimes", "subset400k"})
        benchmark::RegisterBenchmark((std::string("hostile/") + shape).c_str(), hostile,
                                     std::string(shape))
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("treeBuild/store", treeBuildStore)
        ->Arg(1000)
        ->Arg(10000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    // Only the size that the target compares with treeBuild/store/10000.
    benchmark::RegisterBenchmark("treeClear/store", treeClearStore)
        ->Arg(10000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    for (const int records : {10000, 100000}) {
        benchmark::RegisterBenchmark("lookup", lookup)
            ->Arg(records)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(3);
        benchmark::RegisterBenchmark("reference/pugiLookup", referencePugiLookup)
            ->Arg(records)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(3);
    }
    // The memory budget's estimate against the peak of showing the answer it was made for.
    for (const char* shape : {"siblings", "grandchildren"}) {
        // Each shape runs twice, once under its own name and once with "-estimate" added, and a
        // target divides the second figure by the first. The lambda copies mode, because it is
        // called long after this loop's string has gone.
        for (const std::string& mode : {std::string(shape), std::string(shape) + "-estimate"}) {
            benchmark::RegisterBenchmark(
                ("peak/" + mode).c_str(),
                [mode](benchmark::State& state) { peak(state, mode.c_str()); })
                ->Arg(10'000'000)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    }
    // The same two sizes for pugixml and the core, each in a fresh process, so that neither the
    // order nor an earlier run changes a peak.
    for (const int records : {10000, 100000}) {
        benchmark::RegisterBenchmark("peak/pugixml", peak, "pugixml")
            ->Arg(records)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark("peak/core", peak, "core")
            ->Arg(records)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }

    // Each entry has a label, what is compared, the way to get the figure from the results, and
    // its limit. The third argument of timeRatio scales the ratio: if 1,000 records take 4 ms and
    // 100,000 take 480 ms, the ratio of 120 times 0.01 is 1.2, within the limit of 1.3. A name
    // here must match a benchmark registered above, its argument included.
    const std::vector<Target> targets{
        {"1 verification", "compose+post+parse+rebuild / curl post+pugixml parse",
         timeRatio("verification/loopback", "reference/curlPostPugiParse"), 2.0},
        {"2 huge answer (10k)", "loadXML+CreateNodes / pugixml parse+text walk",
         timeRatio("parseRebuild/10000", "reference/pugiParseWalk/10000"), 1.5},
        {"3 growth (100k vs 1k)", "time per record at 100k / at 1k",
         timeRatio("parseRebuild/100000", "parseRebuild/1000", 1000.0 / 100000.0), 1.3},
        {"4 memory core (10k)", "peak RSS core / pugixml",
         counterRatio("peak/core/10000", "peak/pugixml/10000", "peak_MiB"), 2.5},
        {"4 memory core (100k)", "peak RSS core / pugixml",
         counterRatio("peak/core/100000", "peak/pugixml/100000", "peak_MiB"), 2.5},
        {"4 budget estimate (siblings)", "estimate / peak RSS, 10^7 empty children",
         counterRatio("peak/siblings-estimate/10000000", "peak/siblings/10000000", "peak_MiB"),
         1.5},
        {"4 budget estimate (grandch.)", "estimate / peak RSS, 10^7 empty grandchildren",
         counterRatio("peak/grandchildren-estimate/10000000", "peak/grandchildren/10000000",
                      "peak_MiB"),
         1.5},
        {"9 entity bomb", "nested entities refused / loadXML of 8 MB",
         timeRatio("hostile/nestedEntities", "loadXML/3200"), 0.05},
        {"9 internal subset (400k)", "400,000 declarations refused / loadXML of 8 MB",
         timeRatio("hostile/subset400k", "loadXML/3200"), 1.5},
        {"5 clear store (10k)", "Clear / CreateNodes",
         timeRatio("treeClear/store/10000", "treeBuild/store/10000"), 0.1},
        {"8 lookup (10k)", "GetNode / pugixml name walk",
         timeRatio("lookup/10000", "reference/pugiLookup/10000"), 1.5},
        {"8 lookup (100k)", "GetNode / pugixml name walk",
         timeRatio("lookup/100000", "reference/pugiLookup/100000"), 1.5},
    };
    // Nothing has run until here: the calls above only register. The status becomes the program's
    // exit code.
    const int status = runAndReport(argc, argv, targets);
    curl_global_cleanup();
    return status;
}
