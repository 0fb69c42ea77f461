// The exchange window: what it shows after a good, a non-XML and a failed exchange, that it
// changes nothing (indenting is the view's only), Copy and Save as… with the exact bytes, a
// bounded view of a huge answer, one window that follows each exchange, and the keyboard.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "MessageBoxCatcher.h"
#include "RefusingPort.h"
#include "WindowTestSupport.h"
#include "window/AddressVerify.h"
#include "window/ExchangeWindow.h"

namespace pelmatic {
namespace {

// Written on one line with non-ASCII letters and an escaped ampersand. In UTF-8 the two umlauts
// take two bytes each, so a size counted in characters would fall short of requestBody.size(), and
// an ampersand unescaped on its way to the view would show as a difference.
const std::string requestBody =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Request><Name>Müller &amp; Söhne</Name></Request>";
// The Content-Length here is fixed and does not follow the answer a test passes to goodRecord. The
// size field is expected to match wireBytes instead. The block ends with an empty line, as a
// received header block does, and the view is expected to keep that line.
const std::string answerHeaders =
    "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: 150\r\n\r\n";

// Builds by hand the record of a successful exchange, with no connection made. The answer serves
// only for its size: its text is not stored here, so a test must also hand it to exchanged().
// Tests that need a failure or another charset change single fields of the result.
ExchangeRecord goodRecord(const std::string& endpoint, const std::string& answer) {
    ExchangeRecord record;
    record.outcome = ExchangeOutcome::Answered;
    record.endpoint = endpoint;
    record.startedAt = std::chrono::system_clock::now();
    // A quarter has an exact binary form, so the six decimals expected in the window, 0.250000, do
    // not depend on rounding.
    record.elapsedSeconds = 0.25;
    record.requestBody = requestBody;
    record.requestHeaders = {{"Content-Type", "text/xml; charset=utf-8"}, {"Expect", ""}};
    record.status = 200;
    record.reasonPhrase = "OK";
    record.responseHeaders = answerHeaders;
    record.wireBytes = answer.size();
    // With this set, responseBytes stays unfilled and the answer is found in the window's
    // receivingxmltext. The save test clears it and supplies responseBytes for an answer whose
    // bytes differ from its decoded text.
    record.bodyIsText = true;
    record.charset = "UTF-8";
    record.charsetSource = CharsetSource::Header;
    return record;
}

// Drives the exchange window through a real main window. Most tests place a record in the main
// window's state with exchanged(), call open() to bring up the exchange window, then read its
// controls by object name through part() and its short forms.
class ExchangeWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The record as the exchange would leave it, with the answer's text in the state.
    void exchanged(const ExchangeRecord& record, const std::string& answerText) {
        // Writes straight into the state and tells no window about it. Call open() afterwards,
        // which also brings an already open exchange window up to date, as the loop over failed
        // exchanges relies on.
        window.state().lastExchange = record;
        window.receivingxmltext = answerText;
    }

    // Returns the window rather than asserting, because gtest's ASSERT macros cannot be used in a
    // function that returns a value. Callers that need the window wrap the call in ASSERT_TRUE.
    ExchangeWindow* open() {
        // The main window's shortcut, so the main window active, as when a user presses it.
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
        ExchangeWindow* exchange = window.exchangeWindow();
        EXPECT_NE(exchange, nullptr) << "Ctrl+I opens the exchange window";
        if (exchange) {
            EXPECT_TRUE(exchange->isVisible());
        }
        return exchange;
    }

    // Looks a control up by type and object name, so both are part of what these tests fix:
    // renaming a control, or changing a line edit to a label, fails here with the name printed.
    // The exchange window must have been opened first, since the search starts from it.
    template <typename Control>
    Control* part(const char* name) {
        auto* found = window.exchangeWindow()->findChild<Control*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString field(const char* name) { return part<QLineEdit>(name)->text(); }
    QString view(const char* name) { return part<QPlainTextEdit>(name)->toPlainText(); }
    bool enabled(const char* name) { return part<QPushButton>(name)->isEnabled(); }

    // Declared before the window because the window's initializer asks for server.url(). Members
    // are destroyed in reverse, so the server also outlives the window that posts to it.
    test::LoopbackHttpServer server{
        [](const test::ReceivedRequest&) { return test::xmlAnswer(test::recordAnswer); }};
    AddressVerify window{AcceptedEndpoints({server.url()})};
};

// Compares each field with the record built by hand, so a difference points to the window's
// display and not to the transfer.
TEST_F(ExchangeWindowTest, ShowsAGoodExchangeAsSentAndReceived) {
    exchanged(goodRecord(server.url(), test::recordAnswer), test::recordAnswer);
    ASSERT_TRUE(open());

    EXPECT_EQ(field("exchangeEndpoint").toStdString(), server.url());
    EXPECT_FALSE(field("exchangeStarted").isEmpty());
    EXPECT_EQ(field("exchangeElapsed"), "0.250000 s");
    EXPECT_EQ(field("exchangeStatus"), "200 OK");
    EXPECT_EQ(view("exchangeMessage"), "");
    EXPECT_EQ(view("requestText").toStdString(), requestBody);
    EXPECT_EQ(field("requestSize"), QStringLiteral("%1 bytes").arg(requestBody.size()));
    // A header with an empty value still gets its line, with the colon and a space after the name.
    EXPECT_EQ(view("requestHeaders"), "Content-Type: text/xml; charset=utf-8\nExpect: \n");
    // The record keeps the CRLF line ends of the wire, while a plain text view holds lines ended
    // by LF alone, so the expected text is converted before comparing.
    EXPECT_EQ(
        view("answerHeaders").toStdString(),
        QString::fromStdString(answerHeaders).replace(QStringLiteral("\r\n"), "\n").toStdString());
    EXPECT_EQ(field("answerSize"),
              QStringLiteral("%1 bytes").arg(std::string(test::recordAnswer).size()));
    EXPECT_EQ(field("answerCharset"), "UTF-8, from the Content-Type header");
    EXPECT_EQ(view("answerText").toStdString(), test::recordAnswer);
    // isHidden() tells whether the label itself was hidden, whereas isVisible() would also be
    // false merely because a parent is not shown.
    EXPECT_TRUE(part<QLabel>("answerPreviewNote")->isHidden());
    for (const char* button :
         {"copyRequest", "saveRequest", "copyAsCurl", "copyAnswer", "saveAnswer"})
        EXPECT_TRUE(enabled(button)) << button;
}

TEST_F(ExchangeWindowTest, ShowsAFailedOrNonXmlExchangeWithWhatWasSentAndWhy) {
    struct Case {
        const char* name;
        ExchangeOutcome outcome;
        const char* message;
        const char* answer;  // the answer's text kept, or nullptr when none came
        bool answerButtons;
    };
    const Case cases[] = {
        {"an HTML error page", ExchangeOutcome::NotWellFormed,
         "The answer (HTTP status 500) is not well-formed XML", "<html><p>Oops</html>", true},
        {"no service", ExchangeOutcome::NotReached, "Could not reach the service: refused", nullptr,
         false},
    };
    // The exchange window stays open from one case to the next, so the second case also shows that
    // the page of the first one has left the view.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExchangeRecord record = goodRecord(server.url(), c.answer ? c.answer : "");
        record.outcome = c.outcome;
        record.failureMessage = c.message;
        // Takes back what goodRecord filled in for an answer: with no connection there is no
        // status, reason, header block or charset. The request fields stay, as they are still to
        // be shown and copied.
        if (!c.answer) {
            record.status = 0;
            record.reasonPhrase.clear();
            record.responseHeaders.clear();
            record.charsetSource = CharsetSource::None;
        }
        // A failure keeps the previous answer's text in the state; the window must not show
        // it as this exchange's answer.
        exchanged(record, c.answer ? c.answer : test::otherAnswer);
        ASSERT_TRUE(open());

        EXPECT_EQ(view("exchangeMessage"), c.message);
        EXPECT_FALSE(field("exchangeOutcome").isEmpty());
        EXPECT_EQ(view("requestText").toStdString(), requestBody) << "what was sent is shown";
        EXPECT_TRUE(enabled("copyAsCurl"));
        EXPECT_EQ(view("answerText"), c.answer ? c.answer : "");
        EXPECT_EQ(enabled("copyAnswer"), c.answerButtons);
        EXPECT_EQ(enabled("saveAnswer"), c.answerButtons);
        // Indenting leaves what is not XML as it came.
        part<QCheckBox>("indentForReading")->setChecked(true);
        EXPECT_EQ(view("answerText"), c.answer ? c.answer : "");
        // Unchecked again so that the next case starts from the plain view and its
        // setChecked(true) is a real change; Qt emits no toggle signal when the state stays the
        // same.
        part<QCheckBox>("indentForReading")->setChecked(false);
    }
}

// Real exchanges with a loopback service: what the window shows comes from the wire.
TEST(ExchangeWindowAfterExchanges, ShowsAGoodANonXmlAndAFailedExchange) {
    test::LoopbackHttpServer server;
    const test::RefusingPort refusing;
    // The unclosed p and br elements are ordinary in HTML but make the page ill-formed as XML,
    // which is what leads to the failure message.
    const std::string page = "<html><body><p>Service down<br></body></html>";
    struct Case {
        const char* name;
        std::string url;
        test::CannedAnswer answer;
        const char* status;
        std::string answerText;  // empty: no answer came
    };
    test::CannedAnswer html;
    html.status = 500;
    html.body = page;
    html.contentType = "text/html; charset=iso-8859-1";
    const Case cases[] = {
        {"a good answer", server.url(), test::xmlAnswer(test::recordAnswer), "200 OK",
         test::recordAnswer},
        {"an HTML error page", server.url(), html, "500 Internal Server Error", page},
        {"no service", refusing.url(), {}, "", ""},
    };
    // Both addresses are given as accepted endpoints, because the loop types one or the other into
    // the address box.
    AddressVerify window{AcceptedEndpoints({server.url(), refusing.url()})};
    window.show();
    // Opened before the first exchange and never reopened, so whatever the loop reads was brought
    // in by the window following the exchanges.
    window.showExchange();
    ExchangeWindow* exchange = window.exchangeWindow();
    // Tries a line edit first and falls back to the plain text view, so one helper reads both
    // kinds of control. A name that matches neither would be a null dereference.
    const auto text = [&](const char* name) {
        if (auto* line = exchange->findChild<QLineEdit*>(QString::fromLatin1(name)))
            return line->text();
        return exchange->findChild<QPlainTextEdit*>(QString::fromLatin1(name))->toPlainText();
    };
    const auto enabled = [&](const char* name) {
        return exchange->findChild<QPushButton*>(QString::fromLatin1(name))->isEnabled();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.answerWith(c.answer);
        window.TXTHTTPADDRESS->setText(QString::fromStdString(c.url));
        {
            // Scoped to this one click, so messages from an earlier case cannot count. A message
            // is expected unless an answer came with status 200: the good case gives true on both
            // sides, the HTML page fails on its 500, and the refused connection on its empty text.
            test::MessageBoxCatcher catcher;
            window.cmdAddressVerify->click();
            EXPECT_EQ(catcher.messages().isEmpty(),
                      !c.answerText.empty() && c.answer.status == 200);
        }
        EXPECT_TRUE(exchange->isVisible()) << "it stays open and follows";
        EXPECT_EQ(text("exchangeEndpoint").toStdString(), c.url);
        EXPECT_EQ(text("exchangeStatus"), c.status);
        EXPECT_EQ(text("requestText").toStdString(), window.sendingxmltext);
        EXPECT_EQ(text("requestSize"),
                  QStringLiteral("%1 bytes").arg(window.sendingxmltext.size()));
        EXPECT_EQ(text("answerText").toStdString(), c.answerText);
        EXPECT_EQ(enabled("copyAnswer"), !c.answerText.empty());
        EXPECT_TRUE(enabled("copyAsCurl"));
        if (c.answerText.empty()) {
            EXPECT_FALSE(text("exchangeMessage").isEmpty()) << "why it failed";
            EXPECT_EQ(text("answerHeaders"), "");
            EXPECT_EQ(text("requestHeaders"), "") << "no connection, so no header went out";
        } else {
            EXPECT_TRUE(text("requestHeaders").contains("Content-Type: text/xml; charset=utf-8"));
            EXPECT_TRUE(
                text("answerHeaders").startsWith("HTTP/1.1 " + QString::fromLatin1(c.status)));
            EXPECT_EQ(text("answerSize"), QStringLiteral("%1 bytes").arg(c.answerText.size()));
        }
    }
    // The HTML page's charset came from its header.
    server.answerWith(html);
    // The last case left the refusing address in the box, so the address is set back along with
    // the answer.
    window.TXTHTTPADDRESS->setText(QString::fromStdString(server.url()));
    // The 500 page brings up a message box again; the catcher takes it so that the click can
    // return.
    test::MessageBoxCatcher catcher;
    window.cmdAddressVerify->click();
    // Lower-cased on both sides, so the test does not fix the letter case in which the charset is
    // reported.
    EXPECT_EQ(text("answerCharset").toLower(), "iso-8859-1, from the content-type header");
}

TEST_F(ExchangeWindowTest, BeforeAnyExchangeThereIsNothingToCopyOrSave) {
    ASSERT_TRUE(open());
    // The outcome field says something even with no exchange to describe, rather than being left
    // blank.
    EXPECT_FALSE(field("exchangeOutcome").isEmpty());
    for (const char* button :
         {"copyRequest", "saveRequest", "copyAsCurl", "copyAnswer", "saveAnswer"})
        EXPECT_FALSE(enabled(button)) << button;
}

TEST_F(ExchangeWindowTest, IndentingChangesTheViewOnly) {
    // The double space inside B shows whether indenting touches text content, and the empty C
    // whether its short form survives. B holds only text, so it must stay on one line.
    const std::string answer = "<?xml version=\"1.0\"?><A><B>text  kept</B><C/></A>";
    exchanged(goodRecord(server.url(), answer), answer);
    ASSERT_TRUE(open());
    part<QCheckBox>("indentForReading")->setChecked(true);
    EXPECT_EQ(view("answerText"),
              "<?xml version=\"1.0\"?>\n<A>\n  <B>text  kept</B>\n  <C/>\n</A>\n");
    EXPECT_NE(view("requestText").toStdString(), requestBody);

    // Copied while indenting is still on: the clipboard must get the stored text, not what the
    // view shows at this moment.
    part<QPushButton>("copyAnswer")->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), answer);
    part<QPushButton>("copyRequest")->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), requestBody);
    EXPECT_EQ(window.receivingxmltext, answer);
}

TEST_F(ExchangeWindowTest, SaveAsWritesTheExactBytesWhereTheUserChose) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    // An answer in ISO-8859-1: the bytes received differ from the text shown.
    const std::string latin1Bytes = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><A>\xe9</A>";
    const std::string decoded = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><A>é</A>";
    ExchangeRecord record = goodRecord(server.url(), latin1Bytes);
    record.bodyIsText = false;
    record.responseBytes = latin1Bytes;
    record.charset = "ISO-8859-1";
    record.charsetSource = CharsetSource::Declaration;
    exchanged(record, decoded);
    ASSERT_TRUE(open());
    EXPECT_EQ(field("answerCharset"), "ISO-8859-1, from the XML declaration");
    EXPECT_EQ(view("answerText").toStdString(), decoded);

    QString asked;
    // Puts a function in place of the save dialog, which would otherwise wait for a user. The path
    // is captured by value because saveTo has returned by the time a button is clicked; the title
    // goes to asked, which shows that the question was put.
    const auto saveTo = [&](const QString& path) {
        window.exchangeWindow()->setSavePathAsker(
            [&asked, path](QWidget*, const QString& title, const QString&) {
                asked = title;
                return path;
            });
    };
    const auto contents = [](const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll().toStdString();
    };

    const QString answerPath = directory.filePath(QStringLiteral("answer.xml"));
    saveTo(answerPath);
    part<QPushButton>("saveAnswer")->click();
    EXPECT_FALSE(asked.isEmpty());
    EXPECT_EQ(contents(answerPath), latin1Bytes);

    const QString requestPath = directory.filePath(QStringLiteral("request.xml"));
    saveTo(requestPath);
    part<QPushButton>("saveRequest")->click();
    EXPECT_EQ(contents(requestPath), requestBody);

    // Saved again over an older file: replaced whole.
    saveTo(requestPath);
    // Changed in the state without reopening the window, so the save must read the record at the
    // click. The new body is shorter than the old one, so a file overwritten without being cut
    // would keep the old tail.
    window.state().lastExchange.requestBody = "<short/>";
    part<QPushButton>("saveRequest")->click();
    EXPECT_EQ(contents(requestPath), "<short/>");

    // Cancelled: nothing is written anywhere.
    saveTo(QString());
    // An empty path is how the asker reports a cancel. The count of two stands for answer.xml and
    // request.xml from the steps above.
    part<QPushButton>("saveAnswer")->click();
    EXPECT_EQ(QDir(directory.path()).entryList(QDir::Files).size(), 2);

    // A place that cannot be written: the user is told, and nothing is there.
    const QString impossible = directory.filePath(QStringLiteral("missing/answer.xml"));
    saveTo(impossible);
    test::MessageBoxCatcher catcher;
    part<QPushButton>("saveAnswer")->click();
    ASSERT_EQ(catcher.messages().size(), 1);
    EXPECT_EQ(catcher.messages()[0].title, "Pelmatic");
    EXPECT_TRUE(catcher.messages()[0].text.contains(impossible));
    EXPECT_FALSE(QFile::exists(impossible));
}

TEST_F(ExchangeWindowTest, AHugeAnswerShowsABoundedPreviewAndCopiesWhole) {
    std::string answer = "<?xml version=\"1.0\"?><R>";
    while (answer.size() < 3 * ExchangeWindow::previewBytes) answer += "<V>ünï</V>";
    answer += "</R>";
    exchanged(goodRecord(server.url(), answer), answer);
    ASSERT_TRUE(open());
    const QString shown = view("answerText");
    EXPECT_LE(std::size_t(shown.toUtf8().size()), ExchangeWindow::previewBytes);
    EXPECT_TRUE(answer.starts_with(shown.toStdString())) << "cut at a character's start";
    EXPECT_FALSE(part<QLabel>("answerPreviewNote")->isHidden());
    // The note must give the full size of the answer, not that of the part shown.
    EXPECT_TRUE(part<QLabel>("answerPreviewNote")->text().contains(QString::number(answer.size())));
    // Indented, the same beginning comes in short lines, and more of it shows.
    part<QCheckBox>("indentForReading")->setChecked(true);
    const QString indented = view("answerText");
    // Indenting puts a line break and two spaces before each V, 15 bytes where the plain text has
    // 12, so the indented view has its own, larger bound of twice previewBytes.
    EXPECT_GT(indented.size(), shown.size());
    EXPECT_LE(std::size_t(indented.toUtf8().size()), 2 * ExchangeWindow::previewBytes);
    EXPECT_TRUE(indented.startsWith(QStringLiteral("<?xml version=\"1.0\"?>\n<R>\n  <V>ünï</V>")));
    part<QPushButton>("copyAnswer")->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), answer);
}

TEST_F(ExchangeWindowTest, OneWindowThatFollowsEachExchange) {
    // An address the loopback server does not have, so the field can match the new record after
    // the click only if the window has followed the exchange.
    exchanged(goodRecord("http://earlier.example/xml.asp", test::otherAnswer), test::otherAnswer);
    ExchangeWindow* first = open();
    ASSERT_TRUE(first);
    EXPECT_EQ(field("exchangeEndpoint"), "http://earlier.example/xml.asp");

    window.activateWindow();
    window.cmdAddressVerify->click();
    EXPECT_EQ(field("exchangeEndpoint").toStdString(), window.state().lastExchange.endpoint);
    // The same pointer shows that neither the exchange nor the second shortcut replaced the window
    // by a new one.
    EXPECT_EQ(window.exchangeWindow(), first);
    EXPECT_EQ(open(), first) << "Ctrl+I again brings the same window";
    // Non-modal: the main window still takes commands.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ExchangeWindowTest, KeyboardOnlyWithNamedControlsAndOnScreen) {
    exchanged(goodRecord(server.url(), test::recordAnswer), test::recordAnswer);
    ExchangeWindow* exchange = open();
    ASSERT_TRUE(exchange);

    // Tab reaches every control that takes the focus, each with a name for screen readers.
    QSet<QWidget*> reached;
    QWidget* start = exchange->nextInFocusChain();
    // Qt's focus chain is a ring, so the walk ends at the first widget met twice. The chain also
    // holds widgets that take no focus, and the test inside the loop passes over those and the
    // hidden ones.
    for (QWidget* w = start; !reached.contains(w); w = w->nextInFocusChain()) {
        reached.insert(w);
        if (w->focusPolicy() & Qt::TabFocus && w->isVisibleTo(exchange)) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(accessible, nullptr);
            EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty())
                << w->metaObject()->className() << " " << w->objectName().toStdString();
        }
    }
    EXPECT_TRUE(reached.contains(part<QPushButton>("copyAsCurl")));
    EXPECT_TRUE(reached.contains(part<QPlainTextEdit>("answerText")));

    // The available geometry leaves out panels and docks, and frameGeometry includes the title bar
    // and borders, so the whole window must fit and not just its contents. The sizes are printed
    // because they depend on the fonts and style of the machine.
    const QRect available = exchange->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(exchange->frameGeometry()))
        << exchange->frameGeometry().width() << "x" << exchange->frameGeometry().height() << " min "
        << exchange->minimumSizeHint().width() << "x" << exchange->minimumSizeHint().height()
        << " in " << available.width() << "x" << available.height();

    // Clear of the main window's buttons, which the screen here has room for.
    for (const QPushButton* button : {window.cmdAddressVerify, window.CmdClear, window.CmdExit}) {
        // A button's own position is relative to its parent, so it is mapped to screen coordinates
        // before being compared with the other window's frame.
        EXPECT_FALSE(exchange->frameGeometry().intersects(
            QRect(button->mapToGlobal(QPoint(0, 0)), button->size())))
            << button->objectName().toStdString();
    }

    // Escape closes it; the main window stays.
    exchange->activateWindow();
    // Activation is carried out by the window system and arrives later as an event, so the test
    // waits for it before sending the key.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == exchange; }));
    QTest::keyClick(exchange, Qt::Key_Escape);
    EXPECT_FALSE(exchange->isVisible());
    EXPECT_TRUE(window.isVisible());
}

}  // namespace
}  // namespace pelmatic
