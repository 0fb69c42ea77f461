// The window as designed: every control by name, kind, caption or initial text, place and size,
// the keyboard order, the fonts and the frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "WindowTestSupport.h"
#include "shared/AcceptedEndpoints.h"
#include "window/AddressVerify.h"

namespace pelmatic {
namespace {

// One row of the design's table. The name is used to find the widget, and the position is relative
// to the container, not to the window.
struct Control {
    const char* name;
    const char* kind;  // Qt class name
    const char* container;
    const char* text;              // caption, initial text, or nullptr where there is none
    int left, top, width, height;  // twips
};

// The first accepted address, which the endpoint box must show at the start. The tests here never
// press Execute, so nothing has to listen there.
const char* const primary = "http://127.0.0.1:9/xml.asp";

// The design's table, geometry in twips. Labels size themselves, so only their place counts.
const Control controls[] = {
    {"FRMINPUTS", "QGroupBox", "AddressVerify", "INPUT / GET VALUES", 120, 120, 3852, 5415},
    {"Label10", "QLabel", "FRMINPUTS", "http address", 120, 360, 870, 195},
    {"TXTHTTPADDRESS", "QLineEdit", "FRMINPUTS", primary, 1080, 360, 2652, 285},
    {"Label2", "QLabel", "FRMINPUTS", "CustomerID", 120, 720, 825, 195},
    {"TXTCUSTOMERID", "QLineEdit", "FRMINPUTS", "Enter Your Customer ID Here", 1080, 720, 2655,
     285},
    {"Label3", "QLabel", "FRMINPUTS", "Phone", 120, 1080, 465, 195},
    {"TXTPHONE", "QLineEdit", "FRMINPUTS", "", 1080, 1080, 1815, 285},
    {"Label4", "QLabel", "FRMINPUTS", "FullName", 120, 1440, 660, 195},
    {"TXTNAME", "QLineEdit", "FRMINPUTS", "", 1080, 1440, 1815, 285},
    {"Label1", "QLabel", "FRMINPUTS", "Company", 120, 1800, 660, 195},
    {"TXTCOMPANY", "QLineEdit", "FRMINPUTS", "", 1080, 1800, 1815, 270},
    {"Label5", "QLabel", "FRMINPUTS", "Address", 120, 2160, 570, 195},
    {"TXTADDRESS", "QLineEdit", "FRMINPUTS", "", 1080, 2160, 1815, 285},
    {"lblAddress2", "QLabel", "FRMINPUTS", "Address2", 120, 2520, 660, 195},
    {"TXTADDRESS2", "QLineEdit", "FRMINPUTS", "", 1080, 2520, 1815, 285},
    {"Label11", "QLabel", "FRMINPUTS", "Suite", 120, 2880, 360, 195},
    {"TXTSUITE", "QLineEdit", "FRMINPUTS", "", 1080, 2880, 1815, 285},
    {"Label6", "QLabel", "FRMINPUTS", "City", 120, 3240, 255, 195},
    {"TXTCITY", "QLineEdit", "FRMINPUTS", "", 1080, 3240, 1815, 285},
    {"Label7", "QLabel", "FRMINPUTS", "State", 120, 3600, 375, 195},
    {"TXTSTATE", "QLineEdit", "FRMINPUTS", "", 1080, 3600, 1095, 285},
    {"Label8", "QLabel", "FRMINPUTS", "Zip", 120, 3960, 225, 195},
    {"TXTZIP", "QLineEdit", "FRMINPUTS", "", 1080, 3960, 1095, 285},
    {"Label9", "QLabel", "FRMINPUTS", "Zip+4", 120, 4320, 405, 195},
    {"TXTPLUS4", "QLineEdit", "FRMINPUTS", "", 1080, 4320, 1095, 285},
    {"Frame2", "QGroupBox", "AddressVerify", "OUTPUT / RETURN VALUES", 4080, 120, 4692, 4812},
    {"tvwOutput", "QTreeView", "Frame2", nullptr, 120, 360, 4452, 4332},
    {"cmdAddressVerify", "QPushButton", "AddressVerify", "Execute", 4560, 5160, 1212, 372},
    {"CmdClear", "QPushButton", "AddressVerify", "Clear", 5880, 5160, 1212, 375},
    {"CmdExit", "QPushButton", "AddressVerify", "Exit", 7200, 5160, 1212, 375},
};

// Rounded to the nearest pixel at 15 twips a pixel.
int px(int twips) { return (twips + 7) / 15; }

// Reads the caption or content through whichever accessor the widget's kind offers; a group box
// calls it a title. Other kinds give an empty string.
QString textOf(QWidget* widget) {
    if (auto* box = qobject_cast<QLineEdit*>(widget)) return box->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
    if (auto* frame = qobject_cast<QGroupBox*>(widget)) return frame->title();
    return {};
}

class WindowLayoutTest : public ::testing::Test {
  protected:
    // With two accepted addresses, the check of the endpoint box's text also shows that it is the
    // first one that gets filled in.
    AddressVerify window{AcceptedEndpoints({primary, "https://127.0.0.1:9/xml.asp"})};
};

TEST_F(WindowLayoutTest, EveryControlHasItsNameKindTextAndPlace) {
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        auto* widget = window.findChild<QWidget*>(QString::fromLatin1(c.name));
        // The pointer is used right below, so a missing control ends the whole test here instead
        // of crashing it.
        ASSERT_NE(widget, nullptr);
        // Compares the exact class name, so a subclass with its own meta-object would fail where a
        // qobject_cast would accept it.
        EXPECT_STREQ(widget->metaObject()->className(), c.kind);
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(c.container));
        if (c.text) {
            EXPECT_EQ(textOf(widget), QString::fromUtf8(c.text));
        }
        // pos() is relative to the parent, as the table is: tvwOutput at 120, 360 twips is at 8,
        // 24 pixels inside Frame2. Rounding matters for sizes such as 372 twips, which give (372 +
        // 7) / 15 = 25 pixels, the same as 375.
        EXPECT_EQ(widget->pos(), QPoint(px(c.left), px(c.top)));
        if (qobject_cast<QLabel*>(widget))
            EXPECT_EQ(widget->size(), widget->sizeHint()) << "a label fits its caption";
        else
            EXPECT_EQ(widget->size(), QSize(px(c.width), px(c.height)));
    }
}

TEST_F(WindowLayoutTest, MembersAreTheNamedControls) {
    // Finding a widget by name does not show that the member of that name points to it. Two
    // swapped pointers would pass the test above but fail here.
    const std::pair<QWidget*, const char*> members[] = {
        {window.FRMINPUTS, "FRMINPUTS"},
        {window.TXTHTTPADDRESS, "TXTHTTPADDRESS"},
        {window.TXTCUSTOMERID, "TXTCUSTOMERID"},
        {window.TXTPHONE, "TXTPHONE"},
        {window.TXTNAME, "TXTNAME"},
        {window.TXTCOMPANY, "TXTCOMPANY"},
        {window.TXTADDRESS, "TXTADDRESS"},
        {window.TXTADDRESS2, "TXTADDRESS2"},
        {window.TXTSUITE, "TXTSUITE"},
        {window.TXTCITY, "TXTCITY"},
        {window.TXTSTATE, "TXTSTATE"},
        {window.TXTZIP, "TXTZIP"},
        {window.TXTPLUS4, "TXTPLUS4"},
        {window.Frame2, "Frame2"},
        {window.tvwOutput, "tvwOutput"},
        {window.cmdAddressVerify, "cmdAddressVerify"},
        {window.CmdClear, "CmdClear"},
        {window.CmdExit, "CmdExit"},
        {window.Label10, "Label10"},
        {window.lblAddress2, "lblAddress2"},
        {window.Label9, "Label9"},
    };
    for (const auto& [member, name] : members) EXPECT_EQ(member->objectName(), name);
}

TEST_F(WindowLayoutTest, TabOrderFollowsTheTabIndexes) {
    // TXTCOMPANY and TXTSUITE come last, after the tree, although they sit in the middle of the
    // input frame. The order is therefore not the one from top to bottom.
    const QStringList expected = {
        "TXTHTTPADDRESS", "TXTCUSTOMERID", "TXTPHONE",         "TXTNAME",
        "TXTADDRESS",     "TXTADDRESS2",   "TXTCITY",          "TXTSTATE",
        "TXTZIP",         "TXTPLUS4",      "cmdAddressVerify", "CmdClear",
        "CmdExit",        "tvwOutput",     "TXTCOMPANY",       "TXTSUITE"};
    QStringList order;
    QWidget* widget = window.TXTHTTPADDRESS;
    // The focus chain is a ring, so the walk ends when it is back at its starting box; the test
    // comes after the step because start and end are the same widget. The chain also holds widgets
    // that Tab skips, such as labels, and the focus policy filters those out.
    do {
        if (widget->focusPolicy() & Qt::TabFocus) order << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != window.TXTHTTPADDRESS);
    EXPECT_EQ(order, expected);
}

TEST_F(WindowLayoutTest, TabMovesFocusFromPlus4ToExecuteAndStartsInTheEndpointBox) {
    window.show();
    window.activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, so the checks
    // below depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(QApplication::focusWidget(), window.TXTHTTPADDRESS);

    window.TXTPLUS4->setFocus();
    // Sends a real key press, where the test above only reads the links of the chain.
    QTest::keyClick(window.TXTPLUS4, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.cmdAddressVerify);
}

TEST_F(WindowLayoutTest, WindowIsAFixedFrameWithACloseBoxOnly) {
    EXPECT_EQ(qobject_cast<QDialog*>(&window), nullptr) << "a dialog would press on Enter";
    EXPECT_TRUE(window.isWindow());
    EXPECT_EQ(window.size(), QSize(591, 377));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    // This hint switches off the default title bar buttons, so that only those asked for by their
    // own flags are wanted.
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window.windowType(), Qt::Window) << "a tool window is no main window";
    // Two separators mean a title of three parts; their wording is not checked.
    EXPECT_EQ(window.windowTitle().count(QStringLiteral(" - ")), 2);
}

TEST_F(WindowLayoutTest, FontsAreAskedForByFamilyWithAStyleHint) {
    const auto expectFont = [](const QFont& font, const char* family, qreal points,
                               QFont::StyleHint hint) {
        // family() returns the name that was asked for, not the font the system substitutes, so
        // the check holds on machines without these fonts. The style hint is what steers such a
        // substitution.
        EXPECT_EQ(font.family(), QString::fromLatin1(family));
        // Sizes such as 7.5 and 8.25 have to be read with pointSizeF(), because pointSize()
        // returns a whole number.
        EXPECT_DOUBLE_EQ(font.pointSizeF(), points);
        EXPECT_EQ(font.styleHint(), hint);
    };
    expectFont(window.font(), "Times New Roman", 7.5, QFont::Serif);
    expectFont(window.tvwOutput->font(), "Courier New", 7.5, QFont::Monospace);
    for (const Control& c : controls) {
        // The tree has a fixed-width font of its own, checked above. The remaining controls use
        // neither that one nor the window's serif font.
        if (std::string_view(c.name) == "tvwOutput") continue;
        SCOPED_TRACE(c.name);
        expectFont(window.findChild<QWidget*>(QString::fromLatin1(c.name))->font(), "MS Sans Serif",
                   8.25, QFont::SansSerif);
    }
}

TEST_F(WindowLayoutTest, BoxesAreUnlimitedAndNamedByTheirLabels) {
    for (QLineEdit* box : window.findChildren<QLineEdit*>()) {
        SCOPED_TRACE(box->objectName().toStdString());
        // A QLineEdit stops at 32767 characters by default, so the limit has to be raised
        // explicitly.
        EXPECT_EQ(box->maxLength(), std::numeric_limits<int>::max());
        EXPECT_FALSE(box->accessibleName().isEmpty());
    }
    EXPECT_EQ(window.TXTADDRESS2->accessibleName(), "Address2");
    // The buddy link ties the label to its box, so a shortcut in the label's text would move the
    // focus there.
    EXPECT_EQ(window.lblAddress2->buddy(), window.TXTADDRESS2);
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        // Default and auto-default buttons are the ones a dialog presses on Enter, so both
        // properties must be off.
        EXPECT_FALSE(button->autoDefault());
        EXPECT_FALSE(button->isDefault());
    }
}

TEST_F(WindowLayoutTest, StartsWithEmptyStateAndTree) {
    EXPECT_TRUE(window.sendingxmltext.empty());
    EXPECT_TRUE(window.receivingxmltext.empty());
    // Having no parsed answer is a state of its own, checked apart from the empty raw text.
    EXPECT_FALSE(window.state().hasResponseDocument());
    // The model is used here before any exchange, so the view must be given one when the window is
    // built.
    EXPECT_EQ(window.tvwOutput->model()->rowCount(), 0);
    EXPECT_TRUE(window.tvwOutput->isHeaderHidden());
}

}  // namespace
}  // namespace pelmatic
