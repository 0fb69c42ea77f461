#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "AnswerLatch.h"
#include "LoopbackHttpServer.h"
#include "RefusingPort.h"
#include "TestCertificates.h"
#include "VerifierProcess.h"
#include "exchange/ExchangeMessages.h"
#include "request/RequestComposer.h"
#include "shared/AcceptedEndpoints.h"

namespace pelmatic::test {
namespace {

const std::string answerText =
    "<?xml version=\"1.0\"?><RecordSet><Record><City>Springfield</City><Zip>62704</Zip>"
    "<Zip>62705</Zip></Record><Status>OK</Status><Note>a <b>bold</b> \"word\"</Note></RecordSet>";

// The options of one record and the fields they stand for.
const std::vector<std::string> recordArguments = {
    "--customer-id", "CUST-7",        "--full-name",  "Zo\xC3\xAB O'Brien & Sons <Ltd>",
    "--city",        " Springfield ", "--phone=-217", "--zip",
    "62704"};

InputFieldSet recordFields() {
    InputFieldSet fields;
    fields.customerId = "CUST-7";
    fields.fullName = "Zo\xC3\xAB O'Brien & Sons <Ltd>";
    fields.city = " Springfield ";
    fields.phone = "-217";
    fields.zip = "62704";
    return fields;
}

std::vector<std::string> with(std::vector<std::string> arguments,
                              const std::vector<std::string>& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

class SingleRecord : public ::testing::Test {
  protected:
    SingleRecord() { server.answerWith(xmlAnswer(answerText)); }

    VerifierRun verify(const std::vector<std::string>& arguments) {
        return VerifierProcess::run({server.url()}, arguments);
    }

    LoopbackHttpServer server;
};

struct FormatCase {
    const char* format;
    std::string expected;
};

class SingleRecordFormat : public SingleRecord, public ::testing::WithParamInterface<FormatCase> {};

// The answer on standard output in each format, nothing on standard error, the request posted
// exactly as the window's composer writes it, values exactly as given.
TEST_P(SingleRecordFormat, PrintsTheAnswer) {
    const VerifierRun run = verify(with(recordArguments, {"--format", GetParam().format}));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, GetParam().expected);
    EXPECT_EQ(run.err, "");
    const std::vector<ReceivedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, CreateSendingXML(recordFields()));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SingleRecordFormat,
    ::testing::Values(
        FormatCase{"tree",
                   "RecordSet\n"
                   "  Record\n"
                   "    City\n"
                   "      Springfield\n"
                   "    Zip\n"
                   "      62704\n"
                   "    Zip\n"
                   "      62705\n"
                   "  Status\n"
                   "    OK\n"
                   "  Note\n"
                   "    a bold \"word\"\n"
                   "    b\n"
                   "      bold\n"
                   "    a bold \"word\"\n"},
        FormatCase{"xml", answerText + "\n"},
        // A name that occurs twice keeps its last value, as the field lookup does.
        FormatCase{
            "json",
            "{\n  \"City\": \"Springfield\",\n  \"Zip\": \"62705\",\n  \"b\": \"bold\"\n}\n"}),
    [](const auto& info) { return std::string(info.param.format); });

TEST_F(SingleRecord, TreeIsTheDefaultAndJsonEscapes) {
    server.answerWith(xmlAnswer("<R><A><Q>say \"hi\"\\ \ttab</Q></A></R>"));
    EXPECT_EQ(verify({}).out, "R\n  A\n    Q\n      say \"hi\"\\ \ttab\n");
    EXPECT_EQ(verify({"--format", "json"}).out, "{\n  \"Q\": \"say \\\"hi\\\"\\\\ \\ttab\"\n}\n");
}

TEST_F(SingleRecord, PrintRequestSendsNothing) {
    const VerifierRun run = verify(with(recordArguments, {"--print-request"}));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, CreateSendingXML(recordFields()) + "\n");
    EXPECT_EQ(server.connectionCount(), 0u);
}

// An address that is not accepted exactly is refused with the window's words, and nothing at
// all reaches the server: not even a connection.
TEST_F(SingleRecord, RefusedEndpointSendsNothing) {
    const std::string url = server.url();
    const std::string upperScheme = "HTTP" + url.substr(4);
    for (const std::string& typed : {url + "/", url + " ", " " + url, upperScheme, url + "?x=1"}) {
        SCOPED_TRACE(typed);
        const VerifierRun run = verify(with(recordArguments, {"--endpoint", typed}));
        EXPECT_EQ(run.exitStatus, 3);
        EXPECT_EQ(run.err, rejectedEndpointMessage(server.url()) + "\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST_F(SingleRecord, AcceptsEveryListedEndpoint) {
    LoopbackHttpServer other;
    other.answerWith(xmlAnswer("<Other/>"));
    const VerifierRun run =
        VerifierProcess::run({server.url(), other.url()}, {"--endpoint", other.url()});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "Other\n");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(SingleRecord, ServiceNotReached) {
    RefusingPort refusing;
    const VerifierRun run =
        VerifierProcess::run({server.url(), refusing.url()}, {"--endpoint", refusing.url()});
    EXPECT_EQ(run.exitStatus, 4);
    EXPECT_EQ(run.err.rfind("Could not reach " + refusing.url() + ": ", 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
}

// An HTML error page: exit 5 with the parser's reason and the status; --format xml still shows
// the text, as the window keeps it for a look.
TEST_F(SingleRecord, AnswerNotWellFormed) {
    const std::string page = "<html><body><p>Internal error<br></body></html>";
    server.answerWith(xmlAnswer(page, 500));
    for (const char* format : {"tree", "json", "xml"}) {
        SCOPED_TRACE(format);
        const VerifierRun run = verify({"--format", format});
        EXPECT_EQ(run.exitStatus, 5);
        EXPECT_EQ(run.err.rfind("The answer from " + server.url() +
                                    " (HTTP status 500) is not well-formed XML: ",
                                0),
                  0u)
            << run.err;
        EXPECT_EQ(run.out, std::string(format) == "xml" ? page + "\n" : "");
    }
}

// "--name=" is the empty value for every field option and never takes the next argument; each
// option says the same in both its forms.
TEST_F(SingleRecord, EveryFieldOptionInBothForms) {
    struct FieldOption {
        const char* name;
        std::string InputFieldSet::*field;
    };
    const FieldOption options[] = {
        {"--customer-id", &InputFieldSet::customerId},
        {"--phone", &InputFieldSet::phone},
        {"--full-name", &InputFieldSet::fullName},
        {"--company", &InputFieldSet::company},
        {"--address", &InputFieldSet::address},
        {"--address2", &InputFieldSet::address2},
        {"--suite", &InputFieldSet::suite},
        {"--city", &InputFieldSet::city},
        {"--state", &InputFieldSet::state},
        {"--zip", &InputFieldSet::zip},
        {"--plus4", &InputFieldSet::plus4},
    };
    for (const FieldOption& option : options) {
        SCOPED_TRACE(option.name);
        const std::string name = option.name;
        // The other option after the empty one: --city, or --zip after --city.
        const std::string other = name == "--city" ? "--zip" : "--city";
        InputFieldSet expected;
        (other == "--city" ? expected.city : expected.zip) = "Springfield";
        const VerifierRun empty = verify({name + "=", other + "=Springfield", "--print-request"});
        EXPECT_EQ(empty.exitStatus, 0) << empty.err;
        EXPECT_EQ(empty.out, CreateSendingXML(expected) + "\n");

        expected.*option.field = "-V=1";
        EXPECT_EQ(verify({name + "=-V=1", other + "=Springfield", "--print-request"}).out,
                  CreateSendingXML(expected) + "\n");
        expected.*option.field = "V";
        EXPECT_EQ(verify({name, "V", other, "Springfield", "--print-request"}).out,
                  CreateSendingXML(expected) + "\n");
    }
    EXPECT_EQ(server.connectionCount(), 0u);
}

// --format xml prints the decoded text, so its declaration says UTF-8 whatever the answer's
// said: an XML reader of the output reads the same document.
TEST_F(SingleRecord, XmlOutputIsDeclaredAsItIsWritten) {
    CannedAnswer latin =
        xmlAnswer("<?xml version='1.0' encoding='ISO-8859-1'?><R><C>Z\xFCrich</C></R>");
    latin.contentType = "text/xml";
    server.answerWith(latin);
    const VerifierRun run = verify({"--format", "xml"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "<?xml version='1.0' encoding=\"UTF-8\"?><R><C>Z\xC3\xBCrich</C></R>\n");
}

// The bounds and the trust the command line gives: a held answer ends at --max-time as not
// reached; an https endpoint is reached once --cacert names its authority.
TEST_F(SingleRecord, BoundsAndTrustFromTheCommandLine) {
    AnswerLatch latch;
    server.setAnswer([latch](const ReceivedRequest&) {
        latch.hold();
        return xmlAnswer("<Late/>");
    });
    const VerifierRun held =
        verify({"--max-time", "0.3", "--connect-timeout", "5", "--stall", "5"});
    latch.release();
    EXPECT_EQ(held.exitStatus, 4);
    EXPECT_EQ(held.err.rfind("Could not reach " + server.url(), 0), 0u) << held.err;

    LoopbackHttpServer secure{TestCertificates::shared().loopback()};
    secure.answerWith(xmlAnswer("<Secure/>"));
    const VerifierRun untrusted =
        VerifierProcess::run({secure.url()}, {"--endpoint", secure.url()});
    EXPECT_EQ(untrusted.exitStatus, 4);
    const VerifierRun trusted = VerifierProcess::run(
        {secure.url()},
        {"--endpoint", secure.url(), "--cacert", TestCertificates::shared().authorityFile()});
    EXPECT_EQ(trusted.exitStatus, 0) << trusted.err;
    EXPECT_EQ(trusted.out, "Secure\n");
}

// An answer that cannot be written out (a full disk) is told, not only signalled by the status.
TEST_F(SingleRecord, OutputThatCannotBeWrittenIsTold) {
    ScratchDirectory scratch;
    const std::string err = scratch.path("err.txt");
    ASSERT_EQ(::setenv("PELMATIC_TEST_ENDPOINTS", server.url().c_str(), 1), 0);
    const std::string command =
        std::string(PELMATIC_VERIFY_LOOPBACK) + " --format xml > /dev/full 2> '" + err + "'";
    const int status = std::system(command.c_str());
    ::unsetenv("PELMATIC_TEST_ENDPOINTS");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 6);
    EXPECT_EQ(readFile(err).rfind("Cannot write the answer to standard output", 0), 0u)
        << readFile(err);
}

// The window's memory budget holds here too: an answer over it is refused as such, with its
// own exit status and no word of a tree or a previous answer.
TEST_F(SingleRecord, AnswerOverTheMemoryBudget) {
    std::string records;
    for (int i = 0; i < 20000; ++i) records += "<Record><City>Elsewhere</City></Record>";
    server.answerWith(xmlAnswer("<RecordSet>" + records + "</RecordSet>"));
    ::setenv("PELMATIC_TEST_MEMORY_BUDGET", std::to_string(512 << 10).c_str(), 1);
    const VerifierRun run = verify({"--format", "xml"});
    ::unsetenv("PELMATIC_TEST_MEMORY_BUDGET");
    EXPECT_EQ(run.exitStatus, 7);
    EXPECT_EQ(run.err.rfind("The answer from " + server.url() + " is too large to show: ", 0), 0u)
        << run.err;
    EXPECT_EQ(run.err.find("tree"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST_F(SingleRecord, UsageErrorsSendNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"--colour"},
        {"--format", "yaml"},
        {"--jobs", "4"},
        {"--out", "x.csv"},
        {"--batch", "in.csv"},
        {"--batch", "in.csv", "--out", "out.csv", "--city", "X"},
        {"--batch", "in.csv", "--out", "out.csv", "--jobs", "65"},
        {"--batch", "in.csv", "--out", "out.csv", "--jobs", "0"},
        {"--batch", "in.csv", "--out", "out.csv", "--resume", "--overwrite"},
        {"stray"},
        // Numbers no bound can be: not a number, or more seconds than the clock counts.
        {"--max-time", "nan"},
        {"--max-time", "1e16"},
        {"--stall", "nan"},
        {"--connect-timeout", "inf"},
        {"--batch", "in.csv", "--out", "out.csv", "--rate", "nan"},
        // An empty file name names no file: it is no batch, nor a file to write.
        {"--batch=", "--out", "out.csv"},
        {"--batch", "", "--out", "out.csv"},
        {"--batch", "in.csv", "--out="},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.front() + " " + arguments.back());
        const VerifierRun run = verify(arguments);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_FALSE(run.err.empty());
    }
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST_F(SingleRecord, HelpListsEveryOptionAndExitCode) {
    const VerifierRun run = verify({"--help"});
    EXPECT_EQ(run.exitStatus, 0);
    for (const char* word : {"--customer-id", "--phone",         "--full-name", "--company",
                             "--address ",    "--address2",      "--suite",     "--city",
                             "--state",       "--zip",           "--plus4",     "--endpoint",
                             "--format",      "--print-request", "--batch",     "--out",
                             "--jobs",        "--resume",        "--overwrite", "--version",
                             "Exit status",   "  0  ",           "  1  ",       "  2  ",
                             "  3  ",         "  4  ",           "  5  ",       "  6  ",
                             "  7  "})
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
    // The default endpoint shown is the primary one of the list the program was built with.
    EXPECT_NE(run.out.find(server.url()), std::string::npos);
}

}  // namespace
}  // namespace pelmatic::test
