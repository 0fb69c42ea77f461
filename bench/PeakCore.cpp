// Builds one answer's worth of memory and prints this process's peak: "pugixml N" holds the
// answer's text and pugixml's document of it after a text walk; "core N" holds what the
// program holds once it shows the answer: the text, the answer document and the tree, with
// the child index a view builds when the user opens the root. "siblings N" and "grandchildren N"
// show an answer of N empty elements under the root, or under one child of it, as the window
// adopts an answer; their "-estimate" forms print, in place of the peak, what the memory
// budget estimated the answer would need.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "AnswerGenerator.h"
#include "PeakProbe.h"
#include "PugiReference.h"
#include "exchange/MemoryBudget.h"
#include "exchange/VerificationState.h"
#include "tree/ResponseTree.h"

namespace {

// Shows an answer of count empty elements, under the root or under its one child; returns what
// the budget estimated for it, or 0 when it was not shown.
std::size_t adoptEmptyElements(std::size_t count, bool underOneChild) {
    std::string text = underOneChild ? "<r><c>" : "<r>";
    text.reserve(count * 4 + 16);
    for (std::size_t i = 0; i < count; ++i) text += "<a/>";
    text += underOneChild ? "</c></r>" : "</r>";
    pelmatic::VerificationState state;
    pelmatic::TreeView tree;
    const auto result =
        pelmatic::MemoryBudget::adoptAnswer(text, state, tree, std::size_t{1} << 40);
    return result.outcome == pelmatic::MemoryBudget::Adoption::Shown ? result.neededBytes : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s pugixml|core|siblings|grandchildren[-estimate] N\n",
                     argv[0]);
        return 2;
    }
    const std::size_t records = std::strtoul(argv[2], nullptr, 10);
    const std::string_view mode = argv[1];
    if (mode.starts_with("siblings") || mode.starts_with("grandchildren")) {
        const std::size_t needed = adoptEmptyElements(records, mode.starts_with("grandchildren"));
        if (needed == 0) return 1;
        const long kib =
            mode.ends_with("-estimate") ? long(needed >> 10) : pelmatic::bench::peakResidentKiB();
        std::printf("peak_kib=%ld\n", kib);
        return 0;
    }
    std::size_t check = 0;
    if (std::strcmp(argv[1], "pugixml") == 0) {
        const std::string text = pelmatic::bench::makeAnswer(records);
        pugi::xml_document doc;
        pelmatic::bench::pugiParse(doc, text);
        check = pelmatic::bench::pugiWalkTexts(doc);
    } else if (std::strcmp(argv[1], "core") == 0) {
        pelmatic::VerificationState state;
        state.receivingxmltext = pelmatic::bench::makeAnswer(records);
        if (!state.ResponseDocument().loadXML(state.receivingxmltext)) return 1;
        pelmatic::TreeView tree;
        pelmatic::CreateNodes(state.ResponseDocument(), tree);
        if (tree.Nodes().Count() != pelmatic::bench::expectedTreeNodes(records)) return 1;
        check = tree.childCount(tree.child(tree.child(0, 0), 0));
    } else {
        return 2;
    }
    std::printf("peak_kib=%ld check=%zu\n", pelmatic::bench::peakResidentKiB(), check);
    return 0;
}
