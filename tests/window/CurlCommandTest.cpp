// Copy as curl: the command, run by a real shell and the real curl program against a loopback
// server, posts the very bytes and headers that Pelmatic posts, whatever was typed.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

#include "MessageBoxCatcher.h"
#include "TestCertificates.h"
#include "WindowTestSupport.h"
#include "window/AddressVerify.h"
#include "window/CurlCommand.h"
#include "window/ExchangeWindow.h"

namespace pelmatic {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The headers the HTTP component sends besides the ones libcurl adds itself.
const Headers pelmaticHeaders = {
    {"Content-Type", "text/xml; charset=utf-8"}, {"Expect", ""}, {"User-Agent", "Pelmatic"}};

// Feeds command to the shell's input, as a paste into a terminal does; the exit status, or -1.
// What the shell and curl wrote goes to output.
int runInShell(const QString& shell, const std::string& command, std::string& output) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(shell, {});
    process.write(command.data(), qint64(command.size()));
    process.write("\n");
    process.closeWriteChannel();
    // A bound for a broken command, not a race: a good one ends as soon as the server answers.
    const bool finished = process.waitForFinished(120'000);
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    output = process.readAll().toStdString();
    if (!finished) return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

class CurlCommandTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
            GTEST_SKIP() << "the curl program is not installed (scripts/setup.sh installs it)";
        server.answerWith(test::xmlAnswer(test::recordAnswer));
    }

    // Posts through curl and returns what the server read.
    test::ReceivedRequest postWithCurl(const std::string& body,
                                       const std::string& path = "/xml.asp") {
        return runPasted(curlCommand(server.url(path), pelmaticHeaders, body));
    }

    // Runs a command as pasted and returns what the server read.
    test::ReceivedRequest runPasted(const std::string& command) {
        const std::size_t before = server.requestCount();
        const std::string shown = command.substr(0, 300);
        std::string output;
        EXPECT_EQ(runInShell(QString::fromLatin1(GetParam()), command, output), 0) << shown << "\n"
                                                                                   << output;
        EXPECT_EQ(server.requestCount(), before + 1) << shown;
        return server.requests().back();
    }

    static void expectSameRequest(const test::ReceivedRequest& byCurl,
                                  const test::ReceivedRequest& byPelmatic) {
        EXPECT_EQ(byCurl.method, byPelmatic.method);
        EXPECT_EQ(byCurl.path, byPelmatic.path);
        EXPECT_TRUE(byCurl.body == byPelmatic.body)
            << byCurl.body.size() << " bytes against " << byPelmatic.body.size();
        // Every header and no other (the server adds the connection's addresses of its own).
        const auto sent = [](const test::ReceivedRequest& request) {
            test::HeaderList headers;
            for (const auto& header : request.headers)
                if (!header.first.starts_with("LOCAL_") && !header.first.starts_with("REMOTE_"))
                    headers.push_back(header);
            return headers;
        };
        EXPECT_EQ(sent(byCurl), sent(byPelmatic));
    }

    test::LoopbackHttpServer server;
};

// Values a user could type, each of which would break out of a naively quoted argument.
const char* const hostileValues[] = {
    "O'Brien",
    "'; touch /tmp/pelmatic-broke-out; '",
    "$(touch /tmp/pelmatic-broke-out)",
    "`touch /tmp/pelmatic-broke-out`",
    "!! !$ !-1 ^x^y",
    "two\nlines",
    "tab\there and a return\rthere",
    "back\\slash \\' \\\" %s %n %%",
    "\"double\" $HOME ${PATH} * ? [a] ~ & | ; < > ( ) #",
    "Müller 漢字 🙂 \u00a0",
    "@/etc/passwd",
};

TEST_P(CurlCommandTest, PostsWhatPelmaticPostsForHostileTypedValues) {
    AddressVerify window{AcceptedEndpoints({server.url()})};
    window.show();
    test::MessageBoxCatcher catcher;
    for (const char* value : hostileValues) {
        SCOPED_TRACE(value);
        const QString typed = QString::fromUtf8(value);
        for (QLineEdit* box : {window.TXTNAME, window.TXTCOMPANY, window.TXTADDRESS})
            box->setText(typed);
        window.TXTCUSTOMERID->setText(typed);
        window.cmdAddressVerify_Click();
        ASSERT_TRUE(catcher.messages().isEmpty());
        const test::ReceivedRequest byPelmatic = server.requests().back();
        ASSERT_EQ(byPelmatic.body, window.sendingxmltext);

        // The exchange window's Copy as curl, from the record of that exchange, pasted.
        window.showExchange();
        auto* copy = window.exchangeWindow()->findChild<QPushButton*>("copyAsCurl");
        ASSERT_NE(copy, nullptr);
        ASSERT_TRUE(copy->isEnabled());
        copy->click();
        const QByteArray command = QApplication::clipboard()->text().toUtf8();
        expectSameRequest(runPasted(command.toStdString()), byPelmatic);
    }
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/pelmatic-broke-out")));
}

// Over https the command trusts what the program trusted, and checks the certificate: without
// that authority curl refuses the peer (its exit code 60), never going on regardless.
TEST_P(CurlCommandTest, OverHttpsTrustsTheProgramsAuthorityAndChecksTheCertificate) {
    const test::TestCertificates& certificates = test::TestCertificates::shared();
    test::LoopbackHttpServer secure(certificates.loopback(), [](const test::ReceivedRequest&) {
        return test::xmlAnswer(test::recordAnswer);
    });
    HttpOptions options;
    options.caBundlePath = certificates.authorityFile();
    AddressVerify window{AcceptedEndpoints({secure.url()}), options};
    window.show();
    test::MessageBoxCatcher catcher;
    window.cmdAddressVerify_Click();
    ASSERT_TRUE(catcher.messages().isEmpty());
    ASSERT_EQ(secure.requestCount(), 1u);
    window.showExchange();
    window.exchangeWindow()->findChild<QPushButton*>("copyAsCurl")->click();
    const std::string command = QApplication::clipboard()->text().toStdString();

    std::string output;
    EXPECT_EQ(runInShell(QString::fromLatin1(GetParam()), command, output), 0) << output;
    ASSERT_EQ(secure.requestCount(), 2u);
    EXPECT_TRUE(secure.requests()[1].body == secure.requests()[0].body);

    const std::string untrusted = curlCommand(secure.url(), pelmaticHeaders, "<a/>");
    EXPECT_EQ(runInShell(QString::fromLatin1(GetParam()), untrusted, output), 60) << output;
    EXPECT_EQ(secure.requestCount(), 2u) << "nothing was posted to an unchecked peer";
}

// Bodies the composer never makes, for the command's every path: a paste could not carry
// them inside quotes, or curl would read them as a file name.
TEST_P(CurlCommandTest, PostsAnyBodyByteForByte) {
    const std::string bodies[] = {
        "",
        "<a>plain</a>",
        "@/etc/passwd",
        std::string("nul\0inside", 10),
        "\xff\xfe not UTF-8 \xc3",
        "tab\tcarriage\rreturn\x1b[31m escape \x7f",
        "'''\\'\\\\' %d %%",
        // Over what Linux lets one argument of a program be.
        std::string(200'000, 'x') + "\n'end'",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body.substr(0, 40));
        const test::ReceivedRequest received = postWithCurl(body);
        EXPECT_TRUE(received.body == body)
            << received.body.size() << " bytes against " << body.size();
        EXPECT_EQ(received.method, "POST");
        EXPECT_EQ(received.header("Content-Type"), "text/xml; charset=utf-8");
        EXPECT_EQ(received.header("Expect"), std::nullopt);
        EXPECT_EQ(received.header("User-Agent"), "Pelmatic");
    }
}

TEST_P(CurlCommandTest, AQuoteInTheAddressStaysInIt) {
    const test::ReceivedRequest received = postWithCurl("<a/>", "/it's$(id)`id`");
    EXPECT_EQ(received.path, "/it's$(id)`id`");
}

// dash is Debian's POSIX sh; bash is the shell most users paste into.
INSTANTIATE_TEST_SUITE_P(Shells, CurlCommandTest, ::testing::Values("sh", "bash"));

TEST(CurlCommandText, EveryArgumentIsQuotedAndTheLineIsPrintableWhereItMustBe) {
    EXPECT_EQ(shellQuoted("it's"), "'it'\\''s'");
    EXPECT_EQ(shellQuoted(""), "''");
    const std::string command =
        curlCommand("http://127.0.0.1:1/xml.asp", {{"Expect", ""}}, "<a>x</a>");
    EXPECT_EQ(command,
              "curl --disable --proto '=http,https' --url 'http://127.0.0.1:1/xml.asp' "
              "--header 'Expect:' --header 'User-Agent:' --header 'Accept:' "
              "--data-binary '<a>x</a>'");
    // A body a paste would not carry goes through printf and leaves nothing but printable
    // ASCII on the line.
    const std::string piped = curlCommand("http://h/", {}, std::string("a\tb\0c\xff", 6));
    EXPECT_EQ(piped.rfind("printf '", 0), 0u) << piped;
    for (const char c : piped)
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(static_cast<unsigned char>(c));
    EXPECT_EQ(piped.find(" -L"), std::string::npos);
    EXPECT_EQ(piped.find(" -k"), std::string::npos);
}

}  // namespace
}  // namespace pelmatic
