// The window as assistive technology sees it, through Qt's accessibility interfaces: every box
// is named by its label and labelled by it, the tree, the frames and the buttons carry names,
// the tree's nodes are readable, and the keyboard walks the controls in the designed order.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "WindowTestSupport.h"
#include "window/AddressVerify.h"
#include "window/ExchangeWindow.h"

namespace pelmatic {
namespace {

QAccessibleInterface* accessible(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

// The objects on the far side of the interface's relations of one kind.
QObjectList related(QAccessibleInterface* interface, QAccessible::Relation kind) {
    QObjectList out;
    for (const auto& [other, relation] : interface->relations(kind))
        if (relation & kind) out << other->object();
    return out;
}

class WindowAccessibilityTest : public ::testing::Test {
  protected:
    test::LoopbackHttpServer server{
        [](const test::ReceivedRequest&) { return test::xmlAnswer(test::recordAnswer); }};
    AddressVerify window{AcceptedEndpoints({server.url()})};
};

TEST_F(WindowAccessibilityTest, EveryBoxIsNamedAndLabelledByItsLabel) {
    const std::pair<QLabel*, QLineEdit*> pairs[] = {
        {window.Label10, window.TXTHTTPADDRESS},  {window.Label2, window.TXTCUSTOMERID},
        {window.Label3, window.TXTPHONE},         {window.Label4, window.TXTNAME},
        {window.Label1, window.TXTCOMPANY},       {window.Label5, window.TXTADDRESS},
        {window.lblAddress2, window.TXTADDRESS2}, {window.Label11, window.TXTSUITE},
        {window.Label6, window.TXTCITY},          {window.Label7, window.TXTSTATE},
        {window.Label8, window.TXTZIP},           {window.Label9, window.TXTPLUS4},
    };
    ASSERT_EQ(std::size(pairs), std::size_t(window.findChildren<QLineEdit*>().size()));
    for (const auto& [label, box] : pairs) {
        SCOPED_TRACE(box->objectName().toStdString());
        QAccessibleInterface* boxInterface = accessible(box);
        QAccessibleInterface* labelInterface = accessible(label);
        ASSERT_NE(boxInterface, nullptr);
        ASSERT_NE(labelInterface, nullptr);

        EXPECT_EQ(boxInterface->role(), QAccessible::EditableText);
        EXPECT_EQ(boxInterface->text(QAccessible::Name), label->text());
        EXPECT_EQ(boxInterface->text(QAccessible::Value), box->text());
        EXPECT_TRUE(boxInterface->state().editable);
        EXPECT_TRUE(boxInterface->state().focusable);
        // Its own label and no other, then the frame it stands in, as Qt relates group boxes.
        EXPECT_EQ(related(boxInterface, QAccessible::Label),
                  (QObjectList{label, window.FRMINPUTS}));

        EXPECT_EQ(labelInterface->role(), QAccessible::StaticText);
        EXPECT_EQ(labelInterface->text(QAccessible::Name), label->text());
        EXPECT_EQ(related(labelInterface, QAccessible::Labelled), QObjectList{box});
    }
}

TEST_F(WindowAccessibilityTest, TreeFramesAndButtonsCarryNames) {
    const struct {
        QWidget* widget;
        QAccessible::Role role;
        const char* name;
    } named[] = {
        {window.tvwOutput, QAccessible::Tree, "OUTPUT / RETURN VALUES"},
        {window.FRMINPUTS, QAccessible::Grouping, "INPUT / GET VALUES"},
        {window.Frame2, QAccessible::Grouping, "OUTPUT / RETURN VALUES"},
        {window.cmdAddressVerify, QAccessible::Button, "Execute"},
        {window.CmdClear, QAccessible::Button, "Clear"},
        {window.CmdExit, QAccessible::Button, "Exit"},
    };
    for (const auto& [widget, role, name] : named) {
        SCOPED_TRACE(name);
        QAccessibleInterface* interface = accessible(widget);
        ASSERT_NE(interface, nullptr);
        EXPECT_EQ(interface->role(), role);
        EXPECT_EQ(interface->text(QAccessible::Name), QString::fromLatin1(name));
    }
    EXPECT_EQ(accessible(&window)->text(QAccessible::Name), window.windowTitle());
    // The buttons are pressed through the interface as by a click.
    ASSERT_NE(accessible(window.CmdClear)->actionInterface(), nullptr);
    EXPECT_TRUE(accessible(window.CmdClear)
                    ->actionInterface()
                    ->actionNames()
                    .contains(QAccessibleActionInterface::pressAction()));
}

// Every control of the main window, of its find field and of the exchange window has a name for
// screen readers, the controls that Qt makes of its own (the find field's clear button) too.
TEST_F(WindowAccessibilityTest, EveryControlOfBothWindowsHasAName) {
    window.show();
    window.openFind();
    window.showExchange();
    ASSERT_NE(window.exchangeWindow(), nullptr);
    std::size_t controls = 0;
    for (QWidget* top :
         {static_cast<QWidget*>(&window), static_cast<QWidget*>(window.exchangeWindow())}) {
        for (QWidget* widget : top->findChildren<QWidget*>()) {
            const bool control =
                qobject_cast<QAbstractButton*>(widget) || (widget->focusPolicy() & Qt::TabFocus);
            if (!control || !widget->isVisibleTo(top)) continue;
            ++controls;
            QAccessibleInterface* interface = accessible(widget);
            ASSERT_NE(interface, nullptr);
            EXPECT_FALSE(interface->text(QAccessible::Name).isEmpty())
                << widget->metaObject()->className() << " " << widget->objectName().toStdString()
                << " in " << top->objectName().toStdString();
        }
    }
    EXPECT_GT(controls, 30u);
}

TEST_F(WindowAccessibilityTest, TreeNodesAreReadAsTheyAreShown) {
    window.cmdAddressVerify->click();
    window.tvwOutput->expandAll();
    QAccessibleInterface* tree = accessible(window.tvwOutput);
    ASSERT_NE(tree, nullptr);
    QStringList read;
    for (int i = 0; i < tree->childCount(); ++i) {
        QAccessibleInterface* row = tree->child(i);
        if (row && row->role() == QAccessible::TreeItem) read << row->text(QAccessible::Name);
    }
    QStringList shown = test::labels(*window.tvwOutput->model());
    for (QString& label : shown) label = label.trimmed();
    EXPECT_EQ(read, shown);
}

TEST_F(WindowAccessibilityTest, TabWalksTheControlsInTheDesignedOrder) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The first control again at the end: the walk goes round.
    const QWidget* const expected[] = {
        window.TXTHTTPADDRESS, window.TXTCUSTOMERID, window.TXTPHONE,         window.TXTNAME,
        window.TXTADDRESS,     window.TXTADDRESS2,   window.TXTCITY,          window.TXTSTATE,
        window.TXTZIP,         window.TXTPLUS4,      window.cmdAddressVerify, window.CmdClear,
        window.CmdExit,        window.tvwOutput,     window.TXTCOMPANY,       window.TXTSUITE,
        window.TXTHTTPADDRESS};
    const auto expectFocusOn = [](const QWidget* control) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_EQ(focus, control) << "focus is on "
                                  << (focus ? focus->objectName().toStdString() : "nothing")
                                  << " instead of " << control->objectName().toStdString();
        // What a screen reader is told is where the keyboard is.
        EXPECT_TRUE(accessible(focus)->state().focused);
    };
    const int count = int(std::size(expected));
    expectFocusOn(expected[0]);
    for (int i = 1; i < count; ++i) {
        QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
        expectFocusOn(expected[i]);
    }
    // And back again with Shift+Tab, as X11 delivers it.
    for (int i = count - 2; i >= 0; --i) {
        QTest::keyClick(window.windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
        expectFocusOn(expected[i]);
    }
}

}  // namespace
}  // namespace pelmatic
