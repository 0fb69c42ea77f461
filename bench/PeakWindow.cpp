// Prints the peak memory of the program showing an answer of RECORDS records: the Pelmatic
// window, offscreen, with the answer's text, its document, the tree and the Qt model over it,
// the root opened once so that the view has asked for its children.
#include <QApplication>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>

#include "AnswerGenerator.h"
#include "PeakProbe.h"
#include "window/AddressVerify.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RECORDS\n", argv[0]);
        return 2;
    }
    const std::size_t records = std::strtoul(argv[1], nullptr, 10);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    pelmatic::AddressVerify window;
    window.show();
    QApplication::processEvents();

    window.receivingxmltext = pelmatic::bench::makeAnswer(records);
    if (!window.state().ResponseDocument().loadXML(window.receivingxmltext)) return 1;
    window.CreateNodes();
    QApplication::processEvents();
    QTreeView* view = window.tvwOutput;
    view->expand(view->model()->index(0, 0));
    view->grab();
    QApplication::processEvents();
    if (window.tree().Nodes().Count() != pelmatic::bench::expectedTreeNodes(records)) return 1;

    std::printf("peak_kib=%ld\n", pelmatic::bench::peakResidentKiB());
    return 0;
}
