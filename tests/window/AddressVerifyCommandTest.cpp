// Execute, Clear and Exit, the public operations, and what the user is told, against a loopback
// service.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include "MessageBoxCatcher.h"
#include "RefusingPort.h"
#include "WindowTestSupport.h"
#include "window/AddressVerify.h"

namespace pelmatic {
namespace {

using test::labels;

// Answers with the sample record unless a test sets another answer, so pressing Execute works
// without further setup.
class WindowCommandTest : public ::testing::Test {
  protected:
    WindowCommandTest() { server.answerWith(test::xmlAnswer(test::recordAnswer)); }

    // The order matters, because fillRecord() numbers the boxes by it. The endpoint and customer
    // ID boxes are left out, as Clear must not touch them.
    QList<QLineEdit*> recordBoxes() const {
        return {window.TXTPHONE,   window.TXTNAME,  window.TXTADDRESS, window.TXTADDRESS2,
                window.TXTCITY,    window.TXTSTATE, window.TXTZIP,     window.TXTPLUS4,
                window.TXTCOMPANY, window.TXTSUITE};
    }

    // Gives each box a different value, from "value 1" in TXTPHONE to "value 10" in TXTSUITE, so
    // that two mixed-up boxes would show.
    void fillRecord() {
        int n = 0;
        for (QLineEdit* box : recordBoxes()) box->setText(QStringLiteral("value %1").arg(++n));
        window.TXTCUSTOMERID->setText(QStringLiteral("C-42"));
    }

    // Declared before the window, since the window is built with the server's address. Members are
    // destroyed in reverse order, so the server also outlives the window.
    test::LoopbackHttpServer server;
    AddressVerify window{AcceptedEndpoints({server.url()})};
};

// The expected tree from top to bottom, indented by two spaces a level. An element's text is a
// node of its own below the element, as "Springfield" is under "City"; "Suite" has nothing below
// it.
const QStringList recordTree = {
    "RecordSet", "  Record", "    AddressErrorCode",
    "      0",   "    City", "      Springfield",
    "    Suite", "  Status", "    OK",
};

TEST_F(WindowCommandTest, ExecutePostsTheComposedRequestAndShowsTheAnswer) {
    fillRecord();
    // Replaces "value 9" with a name that needs both treatments: the umlauts must arrive
    // unchanged, while &, < and > must be escaped to keep the request well-formed.
    window.TXTCOMPANY->setText(QStringLiteral("Müller & Söhne <GmbH>"));
    test::MessageBoxCatcher catcher;
    QTest::mouseClick(window.cmdAddressVerify, Qt::LeftButton);

    EXPECT_TRUE(catcher.messages().isEmpty());
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].body, window.sendingxmltext);
    // Composing again gives the same text only if showing the answer has left the input boxes
    // alone.
    EXPECT_EQ(window.sendingxmltext, window.CreateSendingXML());
    EXPECT_NE(window.sendingxmltext.find("<Company>Müller &amp; Söhne &lt;GmbH&gt;</Company>"),
              std::string::npos);
    EXPECT_NE(window.sendingxmltext.find("<CustomerID>C-42</CustomerID>"), std::string::npos);
    EXPECT_EQ(window.receivingxmltext, test::recordAnswer);

    EXPECT_EQ(labels(*window.tvwOutput->model()), recordTree);
    const QModelIndex root = window.tvwOutput->model()->index(0, 0);
    EXPECT_FALSE(window.tvwOutput->isExpanded(root)) << "the user opens the levels by hand";
    EXPECT_TRUE(window.tvwOutput->rootIsDecorated());
    EXPECT_EQ(window.GetNode("City"), "Springfield");
    // Record holds other elements but no text of its own, and that reads as an empty string, just
    // like a name the answer does not contain.
    EXPECT_EQ(window.GetNode("Record"), "");
}

TEST_F(WindowCommandTest, ExecuteTwiceShowsOnlyTheSecondAnswer) {
    window.cmdAddressVerify->click();
    server.answerWith(test::xmlAnswer(test::otherAnswer));
    window.TXTNAME->setText(QStringLiteral("Second"));
    window.cmdAddressVerify->click();

    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_NE(server.requests()[1].body.find("<FullName>Second</FullName>"), std::string::npos);
    // The second answer replaces the first completely: none of the old levels remain, and City can
    // no longer be looked up either.
    EXPECT_EQ(labels(*window.tvwOutput->model()),
              QStringList({"Reply", "  Outcome", "    Code", "      7"}));
    EXPECT_EQ(window.GetNode("City"), "");
}

TEST_F(WindowCommandTest, ClearEmptiesTheTenRecordBoxesAndTheTreeOnly) {
    fillRecord();
    window.cmdAddressVerify->click();
    ASSERT_FALSE(labels(*window.tvwOutput->model()).isEmpty());
    const std::string sent = window.sendingxmltext;
    const QString endpoint = window.TXTHTTPADDRESS->text();

    window.CmdClear->click();

    for (QLineEdit* box : recordBoxes())
        EXPECT_TRUE(box->text().isEmpty()) << box->objectName().toStdString();
    EXPECT_EQ(window.TXTHTTPADDRESS->text(), endpoint);
    EXPECT_EQ(window.TXTCUSTOMERID->text(), "C-42");
    // Both sides are checked: the model that the view shows and the node collection behind the
    // window's tree.
    EXPECT_EQ(window.tvwOutput->model()->rowCount(), 0);
    EXPECT_EQ(window.tree().Nodes().Count(), 0u);
    // Clear leaves the last exchange as it was: the request, the raw answer and the parsed
    // document all survive it.
    EXPECT_EQ(window.sendingxmltext, sent);
    EXPECT_EQ(window.receivingxmltext, test::recordAnswer);
    EXPECT_EQ(window.GetNode("City"), "Springfield") << "the answer document is kept";

    // The next request carries the same customer ID and empty record fields.
    window.cmdAddressVerify->click();
    ASSERT_EQ(server.requestCount(), 2u);
    const std::string again = server.requests()[1].body;
    EXPECT_NE(again.find("<CustomerID>C-42</CustomerID>"), std::string::npos);
    // An empty box still yields its element, with nothing between the tags, instead of being left
    // out.
    EXPECT_NE(again.find("<Phone></Phone>"), std::string::npos);
    EXPECT_NE(again.find("<CustRecNo>123456</CustRecNo>"), std::string::npos);
}

TEST_F(WindowCommandTest, EnterAndEscapeInABoxPressNothing) {
    // Every way a key presses a button (a click, or a default button's animated click, whose
    // release comes from a timer) emits pressed at once, so the spies need no wait.
    QSignalSpy executed(window.cmdAddressVerify, &QPushButton::pressed);
    QSignalSpy cleared(window.CmdClear, &QPushButton::pressed);
    QSignalSpy exited(window.CmdExit, &QPushButton::pressed);
    window.show();
    window.activateWindow();
    // Without an active window the focus and keys might not reach the boxes, and the zero counts
    // below would prove nothing, so the test stops here.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    fillRecord();

    // Searching by type also takes in the endpoint and customer ID boxes, which recordBoxes()
    // omits.
    for (QLineEdit* box : window.findChildren<QLineEdit*>()) {
        box->setFocus();
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            QTest::keyClick(box, key);
    }
    // Whatever the keys posted is delivered before the checks.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    EXPECT_EQ(executed.count() + cleared.count() + exited.count(), 0);
    EXPECT_TRUE(window.sendingxmltext.empty()) << "no request was composed";
    EXPECT_EQ(server.requestCount(), 0u);
    // Escape must not close the window, nor may it empty a box: TXTNAME is second in recordBoxes()
    // and still holds "value 2".
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.TXTNAME->text(), "value 2");
}

// Every message comes in the same box: the program's title, one OK button, no icon, and the text
// shown as plain text.
void expectProgramMessageBox(const test::CaughtMessage& message) {
    EXPECT_EQ(message.title, "Pelmatic");
    EXPECT_EQ(message.icon, QMessageBox::NoIcon);
    EXPECT_EQ(message.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(message.buttonCount, 1);
    // Messages can carry text from outside, such as an address typed by the user. With Qt's
    // automatic format, text that looks like markup would be rendered instead of shown as typed.
    EXPECT_EQ(message.textFormat, Qt::PlainText);
    EXPECT_TRUE(message.modal);
}

TEST_F(WindowCommandTest, RejectedEndpointIsToldWithTheExactTextAndNothingIsSent) {
    // One good exchange first, so that there is a tree and an answer which the rejected attempts
    // must leave unchanged.
    window.cmdAddressVerify->click();
    const QStringList before = labels(*window.tvwOutput->model());
    const std::string answerBefore = window.receivingxmltext;

    // Near misses of the accepted address: a trailing space, capitals, a trailing slash, and an
    // empty box. The match is exact, with no trimming and no folding of case.
    const QString rejected[] = {QString::fromStdString(server.url()) + " ",
                                QString::fromStdString(server.url()).toUpper(),
                                QString::fromStdString(server.url()) + "/", QString()};
    for (const QString& url : rejected) {
        SCOPED_TRACE(url.toStdString());
        window.TXTHTTPADDRESS->setText(url);
        // The new name tells a freshly composed request from the one sent by the opening click.
        window.TXTNAME->setText(QStringLiteral("Rejected ") + url);
        // Created anew in each round, so the count of one message applies to this address alone.
        test::MessageBoxCatcher catcher;
        window.cmdAddressVerify->click();

        ASSERT_EQ(catcher.messages().size(), 1);
        expectProgramMessageBox(catcher.messages()[0]);
        EXPECT_EQ(catcher.messages()[0].text,
                  QString::fromStdString("Please enter correct http address: " + server.url()));
        EXPECT_NE(window.sendingxmltext.find("<FullName>Rejected"), std::string::npos)
            << "the request is composed before the check";
    }
    // The single request is the opening click's; the four rejected ones never reached the server.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(window.receivingxmltext, answerBefore);
    EXPECT_EQ(labels(*window.tvwOutput->model()), before);
}

TEST_F(WindowCommandTest, AnAnswerThatIsNotXmlIsToldOnceAsPlainText) {
    window.cmdAddressVerify->click();
    const QStringList before = labels(*window.tvwOutput->model());
    // The html element is never closed, which is what makes this page fail as XML. The b element
    // would turn bold if the message were shown as rich text.
    const std::string page = "<html><body><b>Service unavailable</b></body>";
    test::CannedAnswer htmlPage = test::xmlAnswer(page);
    htmlPage.contentType = "text/html";
    server.answerWith(htmlPage);

    test::MessageBoxCatcher catcher;
    window.cmdAddressVerify->click();

    ASSERT_EQ(catcher.messages().size(), 1) << "the exchange tells it, the window adds nothing";
    expectProgramMessageBox(catcher.messages()[0]);
    // The raw text is replaced even though it cannot be parsed, while the tree goes on showing the
    // previous answer.
    EXPECT_EQ(window.receivingxmltext, page);
    EXPECT_EQ(labels(*window.tvwOutput->model()), before);

    // Asked directly, the window says why it has nothing to show.
    window.CreateNodes();
    // The same catcher is still at work, so the direct call brings the total from one to two.
    ASSERT_EQ(catcher.messages().size(), 2);
    expectProgramMessageBox(catcher.messages()[1]);
    EXPECT_TRUE(catcher.messages()[1].text.contains("not well-formed"));
    EXPECT_EQ(labels(*window.tvwOutput->model()), before);
}

TEST_F(WindowCommandTest, CreateNodesBeforeAnyAnswerTellsThereIsNothingToShow) {
    test::MessageBoxCatcher catcher;
    window.CreateNodes();
    ASSERT_EQ(catcher.messages().size(), 1);
    expectProgramMessageBox(catcher.messages()[0]);
    EXPECT_EQ(window.tvwOutput->model()->rowCount(), 0);
    EXPECT_EQ(window.GetNode("City"), "");

    // With a parsed answer it rebuilds the tree quietly, e.g. after Clear.
    window.cmdAddressVerify->click();
    window.CmdClear->click();
    window.CreateNodes();
    // Still the one message from the call made before there was an answer; neither the exchange
    // nor the rebuild adds another.
    EXPECT_EQ(catcher.messages().size(), 1);
    EXPECT_EQ(labels(*window.tvwOutput->model()), recordTree);
}

TEST_F(WindowCommandTest, UnreachableServiceIsToldAndKeepsTheLastAnswer) {
    const test::RefusingPort refusing;
    const std::string deadUrl = refusing.url();
    // Both addresses are accepted, so the second click gets past the address check and fails in
    // the exchange itself. The endpoint box starts with the first address, which is why the first
    // click succeeds.
    AddressVerify both{AcceptedEndpoints({server.url(), deadUrl})};
    both.cmdAddressVerify->click();
    const QStringList before = labels(*both.tvwOutput->model());
    ASSERT_EQ(before, recordTree);

    both.TXTHTTPADDRESS->setText(QString::fromStdString(deadUrl));
    test::MessageBoxCatcher catcher;
    both.cmdAddressVerify->click();

    ASSERT_EQ(catcher.messages().size(), 1);
    expectProgramMessageBox(catcher.messages()[0]);
    EXPECT_TRUE(catcher.messages()[0].text.contains(QString::fromStdString(deadUrl)));
    // No body arrived, so the last answer stays, unlike the unparsable page, which does replace
    // it.
    EXPECT_EQ(both.receivingxmltext, test::recordAnswer);
    EXPECT_EQ(labels(*both.tvwOutput->model()), before);
    // A failed exchange must also end the busy state.
    EXPECT_FALSE(both.isBusy());
}

TEST_F(WindowCommandTest, ExitClosesTheWindow) {
    window.show();
    // The window must really be on screen before the click, or the check that it is no longer
    // visible would pass without Exit doing anything.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.CmdExit, Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace pelmatic
