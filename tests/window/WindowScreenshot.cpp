// Draws the window, filled in with a sample record and showing a sample answer, into a PNG file:
// the picture in the user guide. No service is asked; the answer is loaded as an exchange would
// have left it. scripts/screenshot.sh builds and runs it.
#include <cstdio>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QTreeView>

#include "window/AddressVerify.h"

namespace {

// Shaped like the service's answers: one record of checked fields and a count.
const char* const sampleAnswer =
    "<?xml version=\"1.0\"?>"
    "<RecordSet><Record><RecordID>1</RecordID><Results>AS01</Results>"
    "<FullName>Jane Q Sample</FullName><AddressLine1>22 Elm Street</AddressLine1>"
    "<Suite>Apt 4</Suite><City>Springfield</City><State>IL</State><Zip>62701</Zip>"
    "<Plus4>1234</Plus4></Record><TotalRecords>1</TotalRecords></RecordSet>";

void fillIn(pelmatic::AddressVerify& window) {
    const std::pair<QLineEdit*, const char*> texts[] = {
        {window.TXTCUSTOMERID, "DEMO-0001"},
        {window.TXTPHONE, "217-555-0142"},
        {window.TXTNAME, "Jane Q Sample"},
        {window.TXTCOMPANY, "Sample Hardware"},
        {window.TXTADDRESS, "22 Elm Street"},
        {window.TXTSUITE, "Apt 4"},
        {window.TXTCITY, "Springfield"},
        {window.TXTSTATE, "IL"},
        {window.TXTZIP, "62701"},
    };
    for (const auto& [box, text] : texts) {
        box->setText(QString::fromUtf8(text));
        box->setCursorPosition(0);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelmatic"));

    pelmatic::AddressVerify window;
    fillIn(window);
    window.receivingxmltext = sampleAnswer;
    window.state().ResponseDocument().loadXML(window.receivingxmltext);
    window.CreateNodes();

    window.show();
    QTreeView* tree = window.tvwOutput;
    tree->expandAll();
    const QModelIndex record = tree->model()->index(0, 0, tree->model()->index(0, 0));
    tree->setCurrentIndex(tree->model()->index(5, 0, record));  // the City field
    tree->setFocus();
    QApplication::processEvents();

    const QImage image = window.grab().toImage();
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %dx%d\n", argv[1], image.width(), image.height());
    return 0;
}
