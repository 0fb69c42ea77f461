// Builds one answer's worth of memory and prints this process's peak: "pugixml N" holds the
// answer's text and pugixml's document of it after a text walk; "core N" holds what the
// program holds once it shows the answer: the text, the answer document and the tree, with
// the child index a view builds when the user opens the root.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AnswerGenerator.h"
#include "PeakProbe.h"
#include "PugiReference.h"
#include "exchange/VerificationState.h"
#include "tree/ResponseTree.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s pugixml|core RECORDS\n", argv[0]);
        return 2;
    }
    const std::size_t records = std::strtoul(argv[2], nullptr, 10);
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
