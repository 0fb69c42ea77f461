// The output tree's conveniences: Copy, Expand all and Collapse all, from its context menu and
// by key. None of them changes a label, the tree's nodes or the window's state, and editing a
// label in place still works beside them.
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include "WindowTestSupport.h"
#include "window/AddressVerify.h"
#include "window/TreeViewModel.h"

namespace pelmatic {
namespace {

using test::labels;

// Every node with children, depth first.
void collectParents(const QAbstractItemModel& model, const QModelIndex& parent,
                    QModelIndexList& out) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (model.hasChildren(index)) out << index;
        collectParents(model, index, out);
    }
}

class WindowTreeMenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        window.cmdAddressVerify->click();
        ASSERT_EQ(labels(model()).size(), 9);
        // What no convenience may change.
        labelsBefore = labels(model());
        sentBefore = window.sendingxmltext;
        receivedBefore = window.receivingxmltext;
        QApplication::clipboard()->setText(QStringLiteral("untouched"));
        view().setFocus();
    }

    void TearDown() override {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    }

    QTreeView& view() { return *window.tvwOutput; }
    QAbstractItemModel& model() { return *window.tvwOutput->model(); }

    QAction* action(const char* name) {
        return window.tvwOutput->findChild<QAction*>(QString::fromLatin1(name));
    }
    QMenu* menu() { return window.tvwOutput->findChild<QMenu*>(); }

    // The node with that label, by a walk of the whole model.
    QModelIndex node(const QString& label) {
        const QModelIndexList found = model().match(model().index(0, 0), Qt::DisplayRole, label, 1,
                                                    Qt::MatchExactly | Qt::MatchRecursive);
        return found.value(0);
    }

    void select(const QString& label) {
        const QModelIndex index = node(label);
        ASSERT_TRUE(index.isValid()) << label.toStdString();
        view().setCurrentIndex(index);
    }

    // A click with the right button where the node is, through the window as the platform
    // delivers it; the press opens the context menu.
    void rightClick(const QModelIndex& index) {
        const QPoint inViewport = view().visualRect(index).center();
        QTest::mouseClick(window.windowHandle(), Qt::RightButton, {},
                          view().viewport()->mapTo(&window, inViewport));
    }

    // The menu key: the platform turns it into a keyboard context menu request for the widget
    // with the focus, at the place that widget gives for its cursor (the offscreen platform has
    // no keyboard of its own to do so).
    void pressMenuKey() {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        const QPoint pos = focus->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent request(QContextMenuEvent::Keyboard, pos, focus->mapToGlobal(pos));
        QApplication::sendEvent(focus, &request);
    }

    // Escape, as a user closes the menu. The offscreen platform leaves no window active once
    // a popup has gone (a desktop gives the activation back), so the test gives it back.
    void closeMenu() {
        QTest::keyClick(menu(), Qt::Key_Escape);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QModelIndexList parents() {
        QModelIndexList out;
        collectParents(model(), {}, out);
        return out;
    }

    int expandedCount() {
        int count = 0;
        for (const QModelIndex& index : parents()) count += view().isExpanded(index);
        return count;
    }

    void expectTreeAndStateUnchanged() {
        EXPECT_EQ(labels(model()), labelsBefore);
        EXPECT_EQ(window.sendingxmltext, sentBefore);
        EXPECT_EQ(window.receivingxmltext, receivedBefore);
        EXPECT_EQ(window.GetNode("City"), "Springfield");
        EXPECT_EQ(window.tree().Tag(window.tree().child(0, 0)), "RecordSet");
    }

    test::LoopbackHttpServer server{
        [](const test::ReceivedRequest&) { return test::xmlAnswer(test::recordAnswer); }};
    AddressVerify window{AcceptedEndpoints({server.url()})};
    QStringList labelsBefore;
    std::string sentBefore;
    std::string receivedBefore;
};

TEST_F(WindowTreeMenuTest, KeysCopyExpandAndCollapseWithoutChangingTheTree) {
    QSignalSpy resets(&model(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model(), &QAbstractItemModel::dataChanged);
    const int allParents = int(parents().size());
    ASSERT_EQ(allParents, 5);  // RecordSet, Record, AddressErrorCode, City, Status

    struct Case {
        const char* what;
        QKeyCombination key;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"Ctrl+C copies the selected label", Qt::ControlModifier | Qt::Key_C,
         [&] { EXPECT_EQ(QApplication::clipboard()->text(), "City"); }},
        {"Ctrl+* opens every level", Qt::ControlModifier | Qt::Key_Asterisk,
         [&] { EXPECT_EQ(expandedCount(), allParents); }},
        {"the keypad's Ctrl+/ closes every level",
         Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Slash,
         [&] { EXPECT_EQ(expandedCount(), 0); }},
        {"the keypad's Ctrl+* opens every level again",
         Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Asterisk,
         [&] { EXPECT_EQ(expandedCount(), allParents); }},
        {"Ctrl+/ closes every level again", Qt::ControlModifier | Qt::Key_Slash,
         [&] { EXPECT_EQ(expandedCount(), 0); }},
    };
    select(QStringLiteral("City"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Through the window, as the platform delivers keys, so that shortcuts are matched.
        QTest::keyClick(window.windowHandle(), c.key.key(), c.key.keyboardModifiers());
        c.check();
        expectTreeAndStateUnchanged();
    }
    EXPECT_EQ(view().currentIndex(), node(QStringLiteral("City"))) << "the selection stays";
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(WindowTreeMenuTest, CopyTakesTheWholeOfALabelTheViewShowsCutShort) {
    const std::string longText(3 * TreeViewModel::displayedCharacters, 'v');
    ASSERT_TRUE(window.state().ResponseDocument().loadXML("<R><Long>" + longText + "</Long></R>"));
    window.CreateNodes();
    view().expandAll();
    const QModelIndex label = model().index(0, 0, model().index(0, 0, model().index(0, 0)));
    ASSERT_LT(label.data().toString().size(), qsizetype(longText.size()));
    view().setCurrentIndex(label);
    QTest::keyClick(window.windowHandle(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), longText);
}

TEST_F(WindowTreeMenuTest, RightClickSelectsANodeAndItsMenuCopiesIt) {
    view().expandAll();
    const QModelIndex city = node(QStringLiteral("Springfield"));
    ASSERT_TRUE(view().visualRect(city).isValid());

    rightClick(city);
    ASSERT_EQ(QApplication::activePopupWidget(), menu()) << "a right click opens the menu";
    EXPECT_EQ(view().currentIndex(), city);
    // Copy, Expand all, Collapse all, then the window's Exchange… and Find…
    QStringList entries;
    for (QAction* entry : menu()->actions())
        if (!entry->isSeparator()) entries << entry->objectName();
    EXPECT_EQ(entries, QStringList({"actionCopyLabel", "actionExpandAll", "actionCollapseAll",
                                    "actionShowExchange", "actionFind"}));
    for (QAction* entry : menu()->actions())
        EXPECT_TRUE(entry->isEnabled() || entry->isSeparator());

    // As a user does: a click on the entry.
    QAction* copy = action("actionCopyLabel");
    QTest::mouseClick(menu(), Qt::LeftButton, {}, menu()->actionGeometry(copy).center());
    EXPECT_EQ(QApplication::clipboard()->text(), "Springfield");
    EXPECT_FALSE(menu()->isVisible());

    // The menu's Collapse all, chosen by keys.
    rightClick(city);
    ASSERT_EQ(QApplication::activePopupWidget(), menu());
    menu()->setActiveAction(action("actionCollapseAll"));
    QTest::keyClick(menu(), Qt::Key_Return);
    EXPECT_EQ(expandedCount(), 0);
    expectTreeAndStateUnchanged();
}

TEST_F(WindowTreeMenuTest, MenuKeyAndShiftF10OpenTheMenuAtTheCurrentNode) {
    select(QStringLiteral("Status"));
    const QRect place = view().visualRect(view().currentIndex());
    const std::pair<const char*, std::function<void()>> keys[] = {
        {"the menu key", [&] { pressMenuKey(); }},
        {"Shift+F10",
         [&] { QTest::keyClick(window.windowHandle(), Qt::Key_F10, Qt::ShiftModifier); }},
    };
    for (const auto& [name, press] : keys) {
        SCOPED_TRACE(name);
        press();
        ASSERT_EQ(QApplication::activePopupWidget(), menu());
        // At the node: its place on the screen, give or take the view's frame.
        const QRect onScreen(view().viewport()->mapToGlobal(place.topLeft()), place.size());
        EXPECT_TRUE(onScreen.adjusted(-2, -2, 2, 2).contains(menu()->pos()))
            << menu()->pos().x() << "," << menu()->pos().y();
        // Escape closes the menu and nothing else.
        closeMenu();
        EXPECT_EQ(QApplication::focusWidget(), &view());
    }
    expectTreeAndStateUnchanged();
}

TEST_F(WindowTreeMenuTest, EntriesThatHaveNothingToWorkOnAreDisabled) {
    // Nothing selected: nothing to copy, but levels to open.
    view().setCurrentIndex({});
    pressMenuKey();
    ASSERT_EQ(QApplication::activePopupWidget(), menu());
    EXPECT_FALSE(action("actionCopyLabel")->isEnabled());
    EXPECT_TRUE(action("actionExpandAll")->isEnabled());
    closeMenu();
    QTest::keyClick(window.windowHandle(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "untouched");

    // An empty tree: nothing at all.
    window.CmdClear->click();
    view().setFocus();
    pressMenuKey();
    ASSERT_EQ(QApplication::activePopupWidget(), menu());
    for (const char* name : {"actionCopyLabel", "actionExpandAll", "actionCollapseAll"})
        EXPECT_FALSE(action(name)->isEnabled()) << name;
}

TEST_F(WindowTreeMenuTest, EditingALabelInPlaceKeepsItsOwnKeys) {
    select(QStringLiteral("Record"));
    QTest::keyClick(window.windowHandle(), Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr) << "F2 edits the label in place";
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Entry"));
    editor->selectAll();

    // Ctrl+C belongs to the editor while it is open: it copies what is typed, not the label.
    QTest::keyClick(window.windowHandle(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "Entry");
    EXPECT_TRUE(node(QStringLiteral("Record")).isValid()) << "nothing committed yet";

    // The delegate commits the edit, then closes and deletes its editor, from the event loop.
    const QPointer<QLineEdit> open(editor);
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return open.isNull(); })) << "the editor did not close";
    const QModelIndex edited = node(QStringLiteral("Entry"));
    ASSERT_TRUE(edited.isValid());
    EXPECT_EQ(QApplication::focusWidget(), &view());

    // And after the edit the tree's own Ctrl+C copies the new label.
    QTest::keyClick(window.windowHandle(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "Entry");
    EXPECT_EQ(window.receivingxmltext, receivedBefore);
    EXPECT_EQ(window.GetNode("City"), "Springfield");
}

}  // namespace
}  // namespace pelmatic
