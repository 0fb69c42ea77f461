// Find in the answer: Ctrl+F, typing, F3 and Shift+F3, Escape; matches in the tree's order
// from the current node, wrapping, in collapsed levels, case-insensitive, labels shared by many
// nodes, "no match" in place and to screen readers, and the designed layout untouched.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>

#include "WindowTestSupport.h"
#include "window/AddressVerify.h"
#include "window/FindBar.h"
#include "window/TreeFinder.h"

namespace pelmatic {
namespace {

const char* const records =
    "<R><Rec><Name>Alice</Name><City>Boston</City></Rec>"
    "<Rec><Name>Bob</Name><City>BOSTON</City></Rec>"
    "<Rec><Name>MÜLLER</Name><City>Austin</City></Rec></R>";

// Each text child of Mixed is labelled with Mixed's whole text, stored once.
const char* const mixed = "<R><Mixed>one<b/>two<c/>three</Mixed><Other>onetwothree-not</Other></R>";

class FindInAnswerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    void load(const std::string& answer) {
        ASSERT_TRUE(window.state().ResponseDocument().loadXML(answer));
        window.CreateNodes();
        window.tvwOutput->setFocus();
    }

    // Ctrl+F, then the text typed into the field; what a keyboard has no key for comes as
    // an input method's text does.
    void find(const QString& text) {
        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        ASSERT_NE(window.findBar(), nullptr);
        ASSERT_EQ(QApplication::focusWidget(), window.findBar()->field());
        bool ascii = true;
        for (const QChar c : text) ascii = ascii && c.unicode() < 0x80;
        if (ascii) {
            QTest::keyClicks(window.findBar()->field(), text);
        } else {
            QInputMethodEvent composed;
            composed.setCommitString(text);
            QApplication::sendEvent(window.findBar()->field(), &composed);
        }
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }

    QString current() const { return window.tvwOutput->currentIndex().data().toString(); }
    QString result() const { return window.findBar()->result(); }

    // The label of the current node's parent, so that two equal labels can be told apart.
    QString currentParentsParent() const {
        return window.tvwOutput->currentIndex().parent().parent().data().toString();
    }

    AddressVerify window{AcceptedEndpoints({"http://127.0.0.1:9/xml.asp"})};
};

TEST_F(FindInAnswerTest, FindsInTreeOrderOpeningCollapsedLevelsAndWraps) {
    load(records);
    find(QStringLiteral("boston"));
    // Typing finds the first match: a label three levels down, where nothing was open.
    EXPECT_EQ(current(), "Boston");
    EXPECT_EQ(result(), "1 of 2");
    const QModelIndex hit = window.tvwOutput->currentIndex();
    for (QModelIndex above = hit.parent(); above.isValid(); above = above.parent())
        EXPECT_TRUE(window.tvwOutput->isExpanded(above));
    EXPECT_TRUE(window.tvwOutput->viewport()->rect().intersects(window.tvwOutput->visualRect(hit)));

    struct Step {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* label;
        const char* result;
    };
    const Step steps[] = {
        {"F3: next, in any case", Qt::Key_F3, {}, "BOSTON", "2 of 2"},
        {"F3 at the last: wraps to the first", Qt::Key_F3, {}, "Boston", "1 of 2"},
        {"Shift+F3 at the first: wraps to the last", Qt::Key_F3, Qt::ShiftModifier, "BOSTON",
         "2 of 2"},
        {"Shift+F3: previous", Qt::Key_F3, Qt::ShiftModifier, "Boston", "1 of 2"},
        {"Enter: next", Qt::Key_Return, {}, "BOSTON", "2 of 2"},
        {"Shift+Enter: previous", Qt::Key_Return, Qt::ShiftModifier, "Boston", "1 of 2"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        press(step.key, step.modifiers);
        EXPECT_EQ(current(), step.label);
        EXPECT_EQ(result(), step.result);
    }
}

TEST_F(FindInAnswerTest, AMatchIsNeverLeftUnderTheField) {
    std::string answer = "<R>";
    for (int i = 0; i < 60; ++i) answer += "<Rec><Name>n" + std::to_string(i) + "</Name></Rec>";
    answer += "</R>";
    load(answer);
    find(QStringLiteral("n45"));
    ASSERT_EQ(current(), "n45");
    const QRect row = window.tvwOutput->visualRect(window.tvwOutput->currentIndex());
    const QRect shown(window.tvwOutput->viewport()->mapTo(window.Frame2, row.topLeft()),
                      row.size());
    EXPECT_TRUE(window.tvwOutput->geometry().contains(shown));
    EXPECT_FALSE(shown.intersects(window.findBar()->geometry()));
}

TEST_F(FindInAnswerTest, StartsFromTheCurrentNode) {
    load(records);
    // The user stands on the second record: the next "name" is its own.
    const QModelIndex second =
        window.tvwOutput->model()->index(1, 0, window.tvwOutput->model()->index(0, 0));
    window.tvwOutput->setCurrentIndex(second);
    find(QStringLiteral("name"));
    EXPECT_EQ(current(), "Name");
    EXPECT_EQ(window.tvwOutput->currentIndex().parent(), second);
    EXPECT_EQ(result(), "2 of 3");
}

TEST_F(FindInAnswerTest, MatchesLabelsCaseInsensitivelyOverATableOfAnswers) {
    struct Case {
        const char* name;
        const char* answer;
        const char* text;
        const char* label;  // the node found, or nullptr for none
        const char* result;
    };
    const Case cases[] = {
        {"a substring of an element's name", records, "ITY", "City", "1 of 3"},
        {"beyond ASCII", records, "müller", "MÜLLER", "1 of 1"},
        {"the root itself", records, "r", "R", "1 of 5"},
        {"no match", records, "Chicago", nullptr, "no match"},
        {"a label shared by three nodes, and one of its own", mixed, "TWOthree", "onetwothree",
         "1 of 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.answer);
        find(QString::fromUtf8(c.text));
        EXPECT_EQ(result(), c.result);
        // No match leaves the node where typing the text's beginning had found it.
        if (c.label) {
            EXPECT_EQ(current(), QString::fromUtf8(c.label));
        }
        window.findBar()->field()->clear();
    }
}

// The finder over a store built by hand: several top-level nodes, shown in label order, and
// children added out of depth-first order, found in the order the view shows them.
TEST(TreeFinderOrder, FollowsTheViewsOrderNotTheOrderOfAdding) {
    TreeView tree;
    tree.setSorted(true);
    const auto top = [&](const char* label) {
        const TreeView::NodeIndex node = tree.Nodes().Add();
        tree.setText(node, label);
        return node;
    };
    const TreeView::NodeIndex zulu = top("zulu x1");
    const TreeView::NodeIndex alpha = top("alpha x2");
    tree.Nodes().Add(zulu, TreeView::tvwChild, "z1", "zulu child x3");
    const TreeView::NodeIndex a1 = tree.Nodes().Add(alpha, TreeView::tvwChild, "a1", "x4");
    tree.Nodes().Add(alpha, TreeView::tvwChild, "a2", "x5");
    // Added last, shown second: the first child of alpha's first child.
    tree.Nodes().Add(a1, TreeView::tvwChild, "a11", "x6");

    // The view's order: alpha x2, x4, x6, x5, zulu x1, zulu child x3.
    const std::vector<std::string> shown = {"alpha x2", "x4",      "x6",
                                            "x5",       "zulu x1", "zulu child x3"};
    const TreeFinder finder(tree);
    std::vector<std::string> forward, backward;
    TreeView::NodeIndex at = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const TreeFinder::Result found =
            finder.find(QStringLiteral("X"), at, TreeFinder::Direction::Forward);
        ASSERT_NE(found.node, 0u);
        EXPECT_EQ(found.ordinal, i + 1);
        EXPECT_EQ(found.matches, shown.size());
        forward.emplace_back(tree.Text(found.node));
        at = found.node;
    }
    EXPECT_EQ(forward, shown);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        at = finder.find(QStringLiteral("x"), at, TreeFinder::Direction::Backward).node;
        backward.emplace_back(tree.Text(at));
    }
    EXPECT_EQ(backward,
              std::vector<std::string>({"zulu x1", "x5", "x6", "x4", "alpha x2", "zulu child x3"}));
    EXPECT_EQ(finder.find(QStringLiteral("x"), a1, TreeFinder::Direction::Forward, true).node, a1);
}

TEST_F(FindInAnswerTest, ALabelSharedByManyNodesIsReadOnce) {
    // 2,000 text children that each show the element's whole text (8 KB), between 2,000
    // empty elements: 4,002 nodes and 2,003 labels to read.
    std::string answer = "<R><Mixed>";
    for (int i = 0; i < 2'000; ++i) answer += "word<x/>";
    answer += "</Mixed></R>";
    load(answer);
    find(QStringLiteral("dwo"));
    EXPECT_EQ(result(), "1 of 2000");
    press(Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(result(), "2000 of 2000");

    const TreeFinder finder(window.tree());
    for (const auto direction : {TreeFinder::Direction::Forward, TreeFinder::Direction::Backward}) {
        const TreeFinder::Result found = finder.find(QStringLiteral("absent"), 0, direction);
        EXPECT_EQ(found.node, 0u);
        EXPECT_EQ(found.matches, 0u);
        EXPECT_EQ(found.labelsRead, 2'003u);
    }
}

TEST_F(FindInAnswerTest, TellsScreenReadersAndClosesLeavingTheLayoutAsDesigned) {
    load(records);
    // The designed controls: the window's, and those in its two frames.
    QMap<QString, QRect> before;
    for (QWidget* container :
         {static_cast<QWidget*>(&window), static_cast<QWidget*>(window.FRMINPUTS),
          static_cast<QWidget*>(window.Frame2)})
        for (QWidget* control : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!control->objectName().isEmpty())
                before[control->objectName()] = control->geometry();
    ASSERT_EQ(before.size(), 30);

    // What a screen reader reads: the field's name and, as its description, the result; the
    // result's label reads the same.
    find(QStringLiteral("Bob"));
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(window.findBar()->field());
    auto* said = window.findBar()->findChild<QLabel*>(QStringLiteral("findResult"));
    ASSERT_NE(said, nullptr);
    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(said);
    EXPECT_EQ(field->text(QAccessible::Name), "Find in the answer");
    EXPECT_EQ(field->text(QAccessible::Description), "1 of 1");
    EXPECT_EQ(label->text(QAccessible::Name), "1 of 1");
    QTest::keyClicks(window.findBar()->field(), QStringLiteral("by"));
    EXPECT_EQ(field->text(QAccessible::Description), "no match");
    EXPECT_EQ(label->text(QAccessible::Name), "no match");
    EXPECT_EQ(said->text(), "no match") << "said in place, not in a message box";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Over the tree's bottom, inside its frame.
    const QRect bar = window.findBar()->geometry();
    EXPECT_TRUE(window.Frame2->rect().contains(bar));
    EXPECT_EQ(bar.bottom(), window.tvwOutput->geometry().bottom());
    // Wide enough for a typical value whole: some 30 characters of the field's font.
    const QLineEdit* typed = window.findBar()->field();
    EXPECT_GE(
        typed->contentsRect().width() - typed->textMargins().left() - typed->textMargins().right(),
        typed->fontMetrics().horizontalAdvance(QString(30, QLatin1Char('x'))));

    press(Qt::Key_Escape);
    EXPECT_FALSE(window.findBar()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), window.tvwOutput);
    // F3 in the tree afterwards finds the text again, the field shown: after Bob, his city.
    window.findBar()->field()->setText(QStringLiteral("boston"));
    QTest::keyClick(&window, Qt::Key_F3);
    EXPECT_TRUE(window.findBar()->isVisible());
    EXPECT_EQ(current(), "BOSTON");
    press(Qt::Key_Escape);
    for (auto it = before.begin(); it != before.end(); ++it) {
        auto* control = window.findChild<QWidget*>(it.key());
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(), it.value()) << it.key().toStdString();
    }
}

}  // namespace
}  // namespace pelmatic
