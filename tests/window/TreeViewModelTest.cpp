// The item model over the tree store: a consistent model for Qt's views through rebuilds,
// clears and edits, and an edit in place that changes only the label.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include "AddressSpaceLimit.h"
#include "WindowTestSupport.h"
#include "tree/ResponseTree.h"
#include "window/AddressVerify.h"
#include "window/TreeViewModel.h"
#include "xml/XmlDocument.h"

namespace pelmatic {
namespace {

// Collects what QAbstractItemModelTester complains of, so that a complaint fails the test.
class ModelTestWarnings {
  public:
    ModelTestWarnings() {
        messages().clear();
        previous_ = qInstallMessageHandler(&ModelTestWarnings::handle);
    }
    ~ModelTestWarnings() { qInstallMessageHandler(previous_); }

    static QStringList& messages() {
        static QStringList list;
        return list;
    }

  private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& text) {
        if (context.category && QByteArray(context.category).startsWith("qt.modeltest"))
            messages() << text;
    }

    QtMessageHandler previous_ = nullptr;
};

const char* const mixedAnswer =
    "<Root><A>t</A><B><C>u</C><D/><!--note--></B><E>x<F>y</F>z</E><G/></Root>";

TEST(WindowTreeModelTest, StaysConsistentThroughRebuildsEditsAndClears) {
    ModelTestWarnings warnings;
    TreeView tree;
    TreeViewModel model(tree);
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    XmlDocument document;
    ASSERT_TRUE(document.loadXML(mixedAnswer));
    ASSERT_TRUE(CreateNodes(document, tree));
    EXPECT_EQ(resets.count(), 1) << "one reset per rebuild, however many nodes";
    EXPECT_EQ(test::labels(model), QStringList({"Root", "  A", "    t", "  B", "    C", "      u",
                                                "    D", "    #comment", "      note", "  E",
                                                "    xyz", "    F", "      y", "    xyz", "  G"}));

    // Every index leads back to its node, and every node's parent to its parent's index.
    for (TreeView::NodeIndex node = 1; node <= tree.Nodes().Count(); ++node) {
        const QModelIndex index = model.indexOf(node);
        EXPECT_EQ(TreeViewModel::nodeOf(index), node);
        EXPECT_EQ(model.parent(index), model.indexOf(tree.parent(node)));
        EXPECT_EQ(index.data().toString().toStdString(), tree.Text(node));
    }

    const QModelIndex c = model.index(0, 0, model.index(1, 0, model.index(0, 0)));
    ASSERT_TRUE(model.setData(c, QStringLiteral("renamed")));
    EXPECT_EQ(tree.Text(TreeViewModel::nodeOf(c)), "renamed");

    ASSERT_TRUE(document.loadXML("<Other><X/></Other>"));
    ASSERT_TRUE(CreateNodes(document, tree));
    EXPECT_EQ(test::labels(model), QStringList({"Other", "  X"}));
    tree.Nodes().Clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(resets.count(), 3);
    EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join('\n').toStdString();
}

TEST(WindowTreeModelTest, TopLevelRowsFollowTheStoresSortedOrder) {
    TreeView tree;
    TreeViewModel model(tree);
    tree.setSorted(true);
    for (const char* label : {"pear", "Apple", "fig"}) tree.setText(tree.Nodes().Add(), label);
    EXPECT_EQ(test::labels(model), QStringList({"Apple", "fig", "pear"}));
}

TEST(WindowTreeModelTest, LabelsAreEditableOnlyWithAutomaticLabelEdit) {
    TreeView tree;
    TreeViewModel model(tree);
    tree.Nodes().Add();
    const QModelIndex node = model.index(0, 0);

    tree.setLabelEdit(TreeView::tvwAutomatic);
    EXPECT_TRUE(model.flags(node) & Qt::ItemIsEditable);
    tree.setLabelEdit(TreeView::tvwManual);
    EXPECT_FALSE(model.flags(node) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.setData(node, QStringLiteral("refused")));
    EXPECT_EQ(tree.Text(1), "");
}

// A label is shown as its first characters, whole characters only, marked as cut; the whole
// label stays behind the tooltip (bounded), FullLabelRole and EditRole.
TEST(WindowTreeModelTest, ShowsLongLabelsBoundedAndKeepsThemWhole) {
    const int shown = TreeViewModel::displayedCharacters;
    const QString ellipsis(QChar(0x2026));
    struct Case {
        const char* what;
        QString label;
        QString displayed;
    };
    const QString exact(shown, QLatin1Char('a'));
    const QString accented(shown + 1, QChar(0x00E9));  // two bytes each in the store
    const QString astral = QString(shown - 1, QLatin1Char('b')) + QString::fromUcs4(U"\U0001F600x");
    const Case cases[] = {
        {"short", QStringLiteral("City"), QStringLiteral("City")},
        {"exactly the bound", exact, exact},
        {"one over, two-byte characters", accented, accented.left(shown) + ellipsis},
        {"cut after a four-byte character", astral, astral.left(shown + 1) + ellipsis},
    };
    TreeView tree;
    TreeViewModel model(tree);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.Nodes().Clear();
        const QByteArray utf8 = c.label.toUtf8();
        tree.setText(tree.Nodes().Add(), std::string_view(utf8.constData(), utf8.size()));
        const QModelIndex index = model.index(0, 0);
        EXPECT_EQ(index.data(Qt::DisplayRole).toString(), c.displayed);
        EXPECT_EQ(index.data(TreeViewModel::FullLabelRole).toString(), c.label);
        EXPECT_EQ(index.data(Qt::EditRole).toString(), c.label);
        const QVariant tip = index.data(Qt::ToolTipRole);
        if (c.displayed == c.label)
            EXPECT_FALSE(tip.isValid()) << "a label shown whole needs no tooltip";
        else
            EXPECT_EQ(tip.toString(), c.label);
    }

    // A label of a megabyte: its tooltip gives the start and says where the rest is.
    tree.Nodes().Clear();
    tree.setText(tree.Nodes().Add(), std::string(std::size_t{1} << 20, 'x'));
    const QString tip = model.index(0, 0).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(
        tip.startsWith(QString(TreeViewModel::tooltipCharacters, QLatin1Char('x')) + ellipsis));
    EXPECT_TRUE(tip.contains(QStringLiteral("1048576 bytes")));
    EXPECT_EQ(model.index(0, 0).data(TreeViewModel::FullLabelRole).toString().size(), 1 << 20);
}

// A label that memory cannot hold as a whole: the model gives no full label rather than letting
// the failure into Qt's views, and still shows the bounded one. Needs the address space of a
// child process limited, which AddressSanitizer's reservations rule out.
TEST(WindowTreeModelTest, AFullLabelThatMemoryCannotHoldIsNotGiven) {
    if (!test::addressSpaceCanBeLimited)
        GTEST_SKIP() << "AddressSanitizer reserves the address space a limit would bound";
    TreeView tree;
    TreeViewModel model(tree);
    tree.setText(tree.Nodes().Add(), std::string(std::size_t{96} << 20, 'x'));
    const QModelIndex index = model.index(0, 0);
    // As UTF-16 the label takes 192 MiB, more than the limit leaves.
    const int status = test::inChildWithAddressSpaceLimit(
        64 << 20, [] {},
        [&] {
            if (index.data(TreeViewModel::FullLabelRole).isValid()) return 1;
            if (index.data(Qt::DisplayRole).toString().size() !=
                TreeViewModel::displayedCharacters + 1)
                return 2;
            tree.Nodes().Clear();
            tree.setText(tree.Nodes().Add(), "small");
            return model.index(0, 0).data(TreeViewModel::FullLabelRole).toString() == "small" ? 0
                                                                                              : 3;
        });
    EXPECT_EQ(status, 0) << "1: a full label was given, 2: the shown label was not, 3: the model "
                            "did not recover";
}

// The mixed-content answer: a thousand rows share a megabyte of text. The level opens at once,
// the column is as wide as the shown part of the label, and rows that share a label share one
// identity, by which the view's delegate measures it once.
TEST(WindowTreeModelTest, ALevelOfRowsSharingAHugeLabelOpensAtTheShownWidth) {
    std::string answer = "<r><a>";
    answer.append(std::size_t{1} << 20, 'W');
    for (int i = 0; i < 999; ++i) answer += "<!---->y";
    answer += "</a></r>";
    test::LoopbackHttpServer server{
        [&](const test::ReceivedRequest&) { return test::xmlAnswer(answer); }};
    AddressVerify window{AcceptedEndpoints({server.url()})};
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.cmdAddressVerify->click();

    QTreeView& view = *window.tvwOutput;
    QAbstractItemModel& model = *view.model();
    const QModelIndex root = model.index(0, 0);
    view.expand(root);
    const QModelIndex a = model.index(0, 0, root);
    view.expand(a);
    QTest::qWait(0);
    ASSERT_EQ(model.rowCount(a), 1999);
    const QModelIndex first = model.index(0, 0, a);
    const QModelIndex third = model.index(2, 0, a);
    EXPECT_EQ(first.data(TreeViewModel::LabelIdentityRole),
              third.data(TreeViewModel::LabelIdentityRole));
    EXPECT_NE(first.data(TreeViewModel::LabelIdentityRole),
              model.index(1, 0, a).data(TreeViewModel::LabelIdentityRole));

    const QFontMetrics metrics(view.font());
    const QString displayed = first.data().toString();
    EXPECT_GE(view.columnWidth(0), metrics.horizontalAdvance(displayed));
    EXPECT_LT(view.columnWidth(0), 2 * metrics.horizontalAdvance(displayed) + 200);
    EXPECT_EQ(first.data(TreeViewModel::FullLabelRole).toString().size(), (1 << 20) + 999);

    // Copy takes the whole label, not the part shown.
    view.setCurrentIndex(first);
    auto* copy = view.findChild<QAction*>(QStringLiteral("actionCopyLabel"));
    ASSERT_NE(copy, nullptr);
    copy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().size(), (1 << 20) + 999);
}

// Types text into the view's editor for index and presses Enter, as a user editing in place.
void editInPlace(QTreeView& view, const QModelIndex& index, const QString& text) {
    view.setCurrentIndex(index);
    view.edit(index);
    auto* editor = qobject_cast<QLineEdit*>(view.indexWidget(index));
    ASSERT_NE(editor, nullptr) << "the label is editable in place";
    editor->selectAll();
    QTest::keyClicks(editor, text);
    // The delegate commits the edit, then closes and deletes the editor, from the event loop.
    const QPointer<QLineEdit> open(editor);
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return open.isNull(); })) << "the editor did not close";
}

TEST(WindowTreeModelTest, EditInPlaceChangesOnlyTheLabel) {
    test::LoopbackHttpServer server(
        [](const test::ReceivedRequest&) { return test::xmlAnswer(test::recordAnswer); });
    AddressVerify window{AcceptedEndpoints({server.url()})};
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.cmdAddressVerify->click();

    QTreeView& view = *window.tvwOutput;
    QAbstractItemModel& model = *view.model();
    const QModelIndex root = model.index(0, 0);
    view.expand(root);
    const QModelIndex record = model.index(0, 0, root);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    editInPlace(view, record, QStringLiteral("Edited"));

    EXPECT_EQ(record.data().toString(), "Edited");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_TRUE(view.isExpanded(root)) << "an edit keeps the tree as the user opened it";
    EXPECT_EQ(window.receivingxmltext, test::recordAnswer);
    EXPECT_EQ(window.GetNode("City"), "Springfield");
    EXPECT_EQ(window.sendingxmltext, server.requests().at(0).body);

    // The root is a top-level node of a sorted tree; its label changes all the same.
    editInPlace(view, model.index(0, 0), QStringLiteral("Top"));
    EXPECT_EQ(model.index(0, 0).data().toString(), "Top");
    EXPECT_EQ(window.tree().Tag(window.tree().child(0, 0)), "RecordSet");
    EXPECT_EQ(window.state().ResponseDocument().documentElement().NodeName(), "RecordSet");
}

}  // namespace
}  // namespace pelmatic
