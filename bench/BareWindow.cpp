// The start-up yardstick: a bare Qt program with the window's 30 controls (two frames, twelve
// labels, twelve boxes, three buttons and a tree view) in the same fonts, texts and geometry,
// linked against the same libraries, and nothing else: no model, no menu, no exchange.
#include <QApplication>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTreeView>
#include <QWidget>

#include <curl/curl.h>
#include <pugixml.hpp>

// Named and never called, so that the linker keeps libcurl and pugixml among the libraries
// loaded at start, as it does for the program.
char* (*volatile const keepCurl)() = &curl_version;
// pugi::as_wide is overloaded; the pointer's declared type picks the overload that takes a const
// char*.
std::wstring (*volatile const keepPugixml)(const char*) = &pugi::as_wide;

namespace {

// The switch in main makes one widget for each kind. The tree view has no kind, because it is made
// after the loop.
enum class Kind { Frame, Label, Box, Button };

// left, top, width and height in twips, as the window is laid out; a label takes its own size.
struct Control {
    Kind kind;
    // Used as an index into main's parents array; left and top count from that parent's corner,
    // not from the window's.
    int parent;  // 0 the window, 1 the input frame, 2 the output frame
    const char* text;
    int left, top, width, height;
};

// Order matters: a frame has to stand before the rows that name it as parent, since the loop
// records frames as it meets them. The order is also the default tab order, and the first Box gets
// the focus.
constexpr Control controls[] = {
    {Kind::Frame, 0, "INPUT / GET VALUES", 120, 120, 3852, 5415},
    {Kind::Label, 1, "http address", 120, 360, 0, 0},
    {Kind::Box, 1, PELMATIC_PRIMARY_URL, 1080, 360, 2652, 285},
    {Kind::Label, 1, "CustomerID", 120, 720, 0, 0},
    {Kind::Box, 1, "Enter Your Customer ID Here", 1080, 720, 2655, 285},
    {Kind::Label, 1, "Phone", 120, 1080, 0, 0},
    {Kind::Box, 1, "", 1080, 1080, 1815, 285},
    {Kind::Label, 1, "FullName", 120, 1440, 0, 0},
    {Kind::Box, 1, "", 1080, 1440, 1815, 285},
    {Kind::Label, 1, "Company", 120, 1800, 0, 0},
    {Kind::Box, 1, "", 1080, 1800, 1815, 270},
    {Kind::Label, 1, "Address", 120, 2160, 0, 0},
    {Kind::Box, 1, "", 1080, 2160, 1815, 285},
    {Kind::Label, 1, "Address2", 120, 2520, 0, 0},
    {Kind::Box, 1, "", 1080, 2520, 1815, 285},
    {Kind::Label, 1, "Suite", 120, 2880, 0, 0},
    {Kind::Box, 1, "", 1080, 2880, 1815, 285},
    {Kind::Label, 1, "City", 120, 3240, 0, 0},
    {Kind::Box, 1, "", 1080, 3240, 1815, 285},
    {Kind::Label, 1, "State", 120, 3600, 0, 0},
    {Kind::Box, 1, "", 1080, 3600, 1095, 285},
    {Kind::Label, 1, "Zip", 120, 3960, 0, 0},
    {Kind::Box, 1, "", 1080, 3960, 1095, 285},
    {Kind::Label, 1, "Zip+4", 120, 4320, 0, 0},
    {Kind::Box, 1, "", 1080, 4320, 1095, 285},
    {Kind::Frame, 0, "OUTPUT / RETURN VALUES", 4080, 120, 4692, 4812},
    {Kind::Button, 0, "Execute", 4560, 5160, 1212, 372},
    {Kind::Button, 0, "Clear", 5880, 5160, 1212, 375},
    {Kind::Button, 0, "Exit", 7200, 5160, 1212, 375},
};

// Fifteen twips make a pixel at 96 dpi, and adding 7 rounds to the nearest: 285 gives 292 / 15 =
// 19, and 2652 and 2655 both give 177. This holds for zero and above, as all sizes here are.
int pixels(int twips) { return (twips + 7) / 15; }

// For frames, boxes and buttons only: a label's zero width and height would give an empty
// rectangle.
QRect rect(const Control& c) {
    return {pixels(c.left), pixels(c.top), pixels(c.width), pixels(c.height)};
}

// The hint steers Qt to a font of a similar style when neither the family nor a substitute for it
// is installed.
QFont font(const char* family, qreal pointSize, QFont::StyleHint hint) {
    QFont f(QString::fromLatin1(family));
    f.setPointSizeF(pointSize);
    f.setStyleHint(hint);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QFont::insertSubstitutions(
        QStringLiteral("MS Sans Serif"),
        QStringList{QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
    const QFont controlFont = font("MS Sans Serif", 8.25, QFont::SansSerif);

    QWidget window;
    // CustomizeWindowHint drops the default title bar hints, so the title, system menu and close
    // button are each asked for. Minimise and maximise are not.
    window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint);
    window.setWindowTitle(
        QStringLiteral("Pelmatic Data Services - Contact Verification Web Service - Demo Client"));
    // Child widgets inherit this font unless they set one, and each control below sets its own.
    window.setFont(font("Times New Roman", 7.5, QFont::Serif));
    // 8865 by 5655 twips come to 591 by 377 pixels.
    window.setFixedSize(pixels(8865), pixels(5655));
    window.move(pixels(1770), pixels(2025));

    // Slots 1 and 2 are null until their frames exist. A widget made with a null parent would be a
    // separate top-level window, not a control in this one. The parents own their widgets, so
    // nothing is deleted by hand.
    QWidget* parents[3] = {&window, nullptr, nullptr};
    QLineEdit* firstBox = nullptr;
    for (const Control& c : controls) {
        const QString text = QString::fromLatin1(c.text);
        switch (c.kind) {
            case Kind::Frame: {
                auto* frame = new QGroupBox(text, parents[c.parent]);
                frame->setFont(controlFont);
                frame->setGeometry(rect(c));
                // The first frame met takes slot 1, the input frame, and the next takes slot 2,
                // the output frame. A third would overwrite slot 2.
                parents[parents[1] ? 2 : 1] = frame;
                break;
            }
            case Kind::Label: {
                auto* label = new QLabel(parents[c.parent]);
                label->setFont(controlFont);
                label->setTextFormat(Qt::PlainText);
                label->setText(text);
                label->move(pixels(c.left), pixels(c.top));
                // The size comes from the font and the text, so both have to be set before this.
                label->adjustSize();
                break;
            }
            case Kind::Box: {
                auto* box = new QLineEdit(text, parents[c.parent]);
                box->setFont(controlFont);
                // Shows the start of a text too long for its box; the cursor would otherwise sit
                // at the end and scroll the start out of view.
                box->setCursorPosition(0);
                box->setGeometry(rect(c));
                if (!firstBox) firstBox = box;
                break;
            }
            case Kind::Button: {
                auto* button = new QPushButton(text, parents[c.parent]);
                button->setFont(controlFont);
                button->setAutoDefault(false);
                button->setGeometry(rect(c));
                break;
            }
        }
    }

    // Needs the output frame in slot 2, so it comes after the loop. With no model set, the view
    // stays empty.
    auto* tree = new QTreeView(parents[2]);
    tree->setFont(font("Courier New", 7.5, QFont::Monospace));
    tree->setGeometry(pixels(120), pixels(360), pixels(4452), pixels(4332));
    tree->setHeaderHidden(true);
    tree->setUniformRowHeights(true);

    // Relies on the table holding at least one Box, or the pointer would still be null.
    firstBox->setFocus();
    window.show();
    // Returns when the window is closed. The window is declared after app and so is destroyed
    // before it, as Qt needs for widgets.
    return QApplication::exec();
}
