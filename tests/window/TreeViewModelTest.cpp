// The item model over the tree store: a consistent model for Qt's views through rebuilds,
// clears and edits, and an edit in place that changes only the label.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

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

// Types text into the view's editor for index and presses Enter, as a user editing in place.
void editInPlace(QTreeView& view, const QModelIndex& index, const QString& text) {
    view.setCurrentIndex(index);
    view.edit(index);
    auto* editor = qobject_cast<QLineEdit*>(view.indexWidget(index));
    ASSERT_NE(editor, nullptr) << "the label is editable in place";
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits the edit from the event loop.
    QTest::qWait(20);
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
