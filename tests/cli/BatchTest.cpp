#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BatchFixture.h"
#include "RefusingPort.h"
#include "exchange/ExchangeMessages.h"

namespace pelmatic::test {
namespace {

using Batch = BatchFixture;

// A hostile table: a byte order mark, a header with quotes and an unknown column, quotes,
// commas and line breaks inside fields, a stray quote, too many and too few fields, and an
// unclosed quote. Good rows are sent exactly as they stand and come back (the server echoes the
// request) beside their carried columns; every malformed row is reported with its line and
// written as failed; nothing of it is sent.
TEST_F(Batch, HostileCsv) {
    const std::string input =
        "\xEF\xBB\xBF"
        "\"Note \"\"n\"\"\",CustomerID,Company,City\r\n"                                  // line 1
        "\"multi\r\nline, note\",A1,\"Smith \"\"Bros\"\" & Sons, <Ltd>\",Zo\xC3\xAB\r\n"  // 2-3
        "plain,A2,\"two\nlines\", spaced \r\n"                                            // 4-5
        "bad,A3,stray\"quote,X\r\n"                                                       // 6
        "many,A4,c,d,e\r\n"                                                               // 7
        "few,A5\r\n"                                                                      // 8
        "last,A7,,\r\n"                                                                   // 9
        "\"unclosed,A6,c,d\r\nA8,,,\r\n";  // 10-11: the rest of the input is the quote's
    const std::string in = scratch.write("in.csv", input);
    const std::string out = scratch.path("out.csv");

    const VerifierRun run = batch(in, out);
    EXPECT_EQ(run.exitStatus, 1);  // some records failed

    const std::vector<Row> rows = csvRecords(readFile(out));
    ASSERT_EQ(rows.size(), 8u);
    const OutputColumns columns{4};
    const Row header = rows[0];
    ASSERT_EQ(header.size(), columns.width());
    EXPECT_EQ(Row(header.begin(), header.begin() + 4),
              (Row{"Note \"n\"", "CustomerID", "Company", "City"}));
    EXPECT_EQ(header[columns.answer("AddressErrorCode")], "AddressErrorCode");
    EXPECT_EQ(header[columns.outcome()], "outcome");
    EXPECT_EQ(header[columns.message()], "message");

    struct Expected {
        Row input;
        const char* outcome;
        std::string messagePart;
    };
    const std::vector<Expected> expected = {
        {{"multi\r\nline, note", "A1", "Smith \"Bros\" & Sons, <Ltd>", "Zo\xC3\xAB"},
         "answered",
         ""},
        {{"plain", "A2", "two\nlines", " spaced "}, "answered", ""},
        {{}, "malformed-row", "line 6: "},
        {{"many", "A4", "c", "d"}, "malformed-row", "line 7: 5 fields where the header has 4"},
        {{"few", "A5", "", ""}, "malformed-row", "line 8: 2 fields where the header has 4"},
        {{"last", "A7", "", ""}, "answered", ""},
        {{}, "malformed-row", "line 10: a quoted field that is never closed"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i + 1));
        const Row& row = rows[i + 1];
        ASSERT_EQ(row.size(), columns.width());
        EXPECT_EQ(row[columns.outcome()], expected[i].outcome);
        if (expected[i].messagePart.empty()) {
            EXPECT_EQ(row[columns.message()], "");
            EXPECT_EQ(Row(row.begin(), row.begin() + 4), expected[i].input);
            // What was sent came back: the values exactly as the table holds them.
            EXPECT_EQ(row[columns.answer("Company")], expected[i].input[2]);
            EXPECT_EQ(row[columns.answer("City")], expected[i].input[3]);
            EXPECT_EQ(row[columns.answer("CustRecNo")], "123456");
        } else {
            EXPECT_NE(row[columns.message()].find(expected[i].messagePart), std::string::npos)
                << row[columns.message()];
            EXPECT_NE(run.err.find(expected[i].messagePart), std::string::npos) << run.err;
            if (!expected[i].input.empty()) {
                EXPECT_EQ(Row(row.begin(), row.begin() + 4), expected[i].input);
            }
        }
    }
    EXPECT_THAT(server.receivedIds(), ::testing::UnorderedElementsAre("A1", "A2", "A7"));
}

// Results keep the input's order even when a later record is answered first.
TEST_F(Batch, ResultsInInputOrder) {
    const std::string in = scratch.write("in.csv", numberedInput(12));
    const std::string out = scratch.path("out.csv");
    server.holdWhere([](const std::string& id) { return id == recordId(1); });
    VerifierProcess process({server.url()}, {"--batch", in, "--out", out, "--jobs", "4"});
    // The first record is held while the others go by it.
    ASSERT_TRUE(server.waitUntilReceived(6));
    server.release();
    const VerifierRun run = process.wait();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const std::vector<Row> rows = csvRecords(readFile(out));
    ASSERT_EQ(rows.size(), 13u);
    for (std::size_t i = 1; i <= 12; ++i) {
        EXPECT_EQ(rows[i][0], recordId(i));
        EXPECT_EQ(rows[i][OutputColumns{3}.answer("City")], "City " + std::to_string(i));
        EXPECT_EQ(rows[i][OutputColumns{3}.outcome()], "answered");
    }
}

// A record that holds the front idles no other job: they run on through the window (4096
// records for up to 16 jobs), where the reading stops so that memory stays bounded; once it is
// answered, the batch goes on and every record is written in order.
TEST_F(Batch, AHeldRecordStopsReadingAtTheWindow) {
    constexpr std::size_t window = 4096;
    const std::string in = scratch.write("in.csv", numberedInput(window + 150));
    const std::string out = scratch.path("out.csv");
    server.holdWhere([](const std::string& id) { return id == recordId(1); });
    VerifierProcess process({server.url()}, {"--batch", in, "--out", out, "--jobs", "2"});
    ASSERT_TRUE(server.waitUntilReceived(window));
    ASSERT_TRUE(server.waitUntilHolding(1));
    // Nothing is written while the first record is held, and nothing past the window is sent.
    EXPECT_EQ(csvRecords(readFile(out)).size(), 1u);
    EXPECT_EQ(server.receivedIds().size(), window);
    server.release();
    const VerifierRun run = process.wait();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const std::vector<Row> rows = csvRecords(readFile(out));
    ASSERT_EQ(rows.size(), window + 151);
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i][0], recordId(i));
    EXPECT_EQ(server.receivedIds().size(), window + 150);
}

// Long rows are read ahead only as far as a quarter of the memory budget: with a budget of
// 8 MiB, eight rows of 256 KiB behind a held record, however many the window would take.
TEST_F(Batch, AHeldRecordStopsReadingAtTheMemoryShare) {
    std::string text = "CustomerID,City\r\n";
    for (std::size_t i = 1; i <= 40; ++i)
        text += recordId(i) + "," + std::string(std::size_t{256} << 10, 'c') + "\r\n";
    const std::string in = scratch.write("in.csv", text);
    // Called as each request arrives: those before the release are the ones read ahead.
    std::atomic<bool> released{false};
    std::atomic<std::size_t> arrivedWhileHeld{0};
    server.holdWhere([&](const std::string& id) {
        if (!released) ++arrivedWhileHeld;
        return id == recordId(1);
    });
    ::setenv("PELMATIC_TEST_MEMORY_BUDGET", std::to_string(std::size_t{8} << 20).c_str(), 1);
    VerifierProcess process({server.url()},
                            {"--batch", in, "--out", scratch.path("out.csv"), "--jobs", "16"});
    ::unsetenv("PELMATIC_TEST_MEMORY_BUDGET");
    ASSERT_TRUE(server.waitUntilReceived(8));
    ASSERT_TRUE(server.waitUntilHolding(1));
    released = true;
    server.release();
    const VerifierRun run = process.wait();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(arrivedWhileHeld, 8u);
    EXPECT_EQ(server.receivedIds().size(), 40u);
}

// Each way a record fails is written with its outcome and the window's words; the others go on.
TEST_F(Batch, FailedRecordsAreWrittenAndTheBatchGoesOn) {
    server.setAnswer([](const std::string& id, const std::string& body) {
        if (id == recordId(2))
            return BatchTestServer::Answer{500, "<html><p>down</html>", "text/html"};
        return BatchTestServer::Answer{200, body};
    });
    const std::string in = scratch.write("in.csv", numberedInput(3));
    const std::string out = scratch.path("out.csv");
    const VerifierRun run = batch(in, out);
    EXPECT_EQ(run.exitStatus, 1);
    const std::vector<Row> rows = csvRecords(readFile(out));
    ASSERT_EQ(rows.size(), 4u);
    const OutputColumns columns{3};
    EXPECT_EQ(rows[1][columns.outcome()], "answered");
    EXPECT_EQ(rows[2][columns.outcome()], "not-well-formed");
    EXPECT_EQ(
        rows[2][columns.message()].rfind(
            "The answer from " + server.url() + " (HTTP status 500) is not well-formed XML: ", 0),
        0u);
    EXPECT_EQ(rows[2][columns.answer("City")], "");
    EXPECT_EQ(rows[3][columns.outcome()], "answered");

    RefusingPort refusing;
    const VerifierRun unreached = VerifierProcess::run(
        {refusing.url()}, {"--batch", in, "--out", scratch.path("unreached.csv")});
    EXPECT_EQ(unreached.exitStatus, 1);
    const std::vector<Row> unreachedRows = csvRecords(readFile(scratch.path("unreached.csv")));
    ASSERT_EQ(unreachedRows.size(), 4u);
    for (std::size_t i = 1; i < unreachedRows.size(); ++i) {
        EXPECT_EQ(unreachedRows[i][columns.outcome()], "not-reached");
        EXPECT_EQ(unreachedRows[i][columns.message()].rfind(
                      "Could not reach " + refusing.url() + ": ", 0),
                  0u);
    }
}

// Refusals before anything is sent: no request, no connection, and no results file made.
TEST_F(Batch, RefusedBeforeAnythingIsSent) {
    const std::string good = scratch.write("good.csv", numberedInput(2));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
    };
    const std::vector<Case> cases = {
        {"EndpointNotAccepted",
         {"--batch", good, "--out", "o1.csv", "--endpoint", server.url() + "/"},
         3},
        {"NoKnownColumn",
         {"--batch", scratch.write("h.csv", "customerid,city\nx,y\n"), "--out", "o2.csv"},
         2},
        {"ColumnTwice",
         {"--batch", scratch.write("t.csv", "City,City\nx,y\n"), "--out", "o3.csv"},
         2},
        {"EmptyInput", {"--batch", scratch.write("e.csv", ""), "--out", "o4.csv"}, 2},
        {"MissingInput", {"--batch", scratch.path("missing.csv"), "--out", "o5.csv"}, 2},
        {"InputIsAFolder", {"--batch", scratch.path(""), "--out", "o7.csv"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.arguments;
        arguments[3] = scratch.path(arguments[3]);
        const VerifierRun run = VerifierProcess::run({server.url()}, arguments);
        EXPECT_EQ(run.exitStatus, c.status);
        EXPECT_FALSE(run.err.empty());
        EXPECT_FALSE(std::filesystem::exists(arguments[3]));
    }
    EXPECT_EQ(server.connectionCount(), 0u);
    const VerifierRun refused =
        VerifierProcess::run({server.url()}, {"--batch", good, "--out", scratch.path("o6.csv"),
                                              "--endpoint", "http://127.0.0.2/xml.asp"});
    EXPECT_EQ(refused.err, rejectedEndpointMessage(server.url()) + "\n");
}

// An earlier run's results are never replaced by mistake.
TEST_F(Batch, ExistingResultsNeedResumeOrOverwrite) {
    const std::string in = scratch.write("in.csv", numberedInput(2));
    const std::string out = scratch.write("out.csv", "earlier results\r\n");
    const VerifierRun refused = batch(in, out);
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_EQ(readFile(out), "earlier results\r\n");
    EXPECT_EQ(server.connectionCount(), 0u);

    EXPECT_EQ(batch(in, out, {"--overwrite"}).exitStatus, 0);
    EXPECT_EQ(csvRecords(readFile(out)).size(), 3u);
    // Nor are the records themselves: results written over the input would lose it.
    for (const char* mode : {"--overwrite", "--resume"}) {
        EXPECT_EQ(batch(in, in, {mode}).exitStatus, 2);
        EXPECT_EQ(readFile(in), numberedInput(2));
    }
    // Resuming a file written for another input is refused too.
    const std::string other = scratch.write("other.csv", "CustomerID\r\nX\r\n");
    EXPECT_EQ(batch(other, out, {"--resume"}).exitStatus, 2);
    EXPECT_EQ(csvRecords(readFile(out)).size(), 3u);
}

// A results file cut inside a record (a full disk, a crash) loses that record only: --resume
// removes the half line and sends that record and those after it, never one before.
TEST_F(Batch, ResumeAfterAHalfWrittenLine) {
    const std::string in = scratch.write("in.csv", numberedInput(10));
    const std::string out = scratch.path("out.csv");
    ASSERT_EQ(batch(in, out).exitStatus, 0);
    const std::string whole = readFile(out);
    const std::size_t seventh = whole.find("\r\n" + recordId(7) + ",");
    ASSERT_NE(seventh, std::string::npos);
    std::filesystem::resize_file(out, seventh + 2 + 20);

    BatchTestServer second;
    const VerifierRun resumed = VerifierProcess::run(
        {second.url()}, {"--batch", in, "--out", out, "--resume", "--endpoint", second.url()});
    EXPECT_EQ(resumed.exitStatus, 0) << resumed.err;
    EXPECT_THAT(second.receivedIds(), ::testing::UnorderedElementsAre(recordId(7), recordId(8),
                                                                      recordId(9), recordId(10)));
    EXPECT_EQ(readFile(out), whole);
    // Resuming a finished batch sends nothing and says it is done.
    EXPECT_EQ(VerifierProcess::run({second.url()}, {"--batch", in, "--out", out, "--resume",
                                                    "--endpoint", second.url()})
                  .exitStatus,
              0);
    EXPECT_EQ(second.receivedIds().size(), 4u);
}

// A run killed while it wrote the header leaves a part of it: --resume starts such a file
// again, as it would an empty one. A part of some other header is not this run's to replace.
TEST_F(Batch, ResumeAfterAHalfWrittenHeader) {
    const std::string in = scratch.write("in.csv", numberedInput(3));
    const std::string clean = scratch.path("clean.csv");
    ASSERT_EQ(batch(in, clean).exitStatus, 0);
    const std::string whole = readFile(clean);
    const std::size_t headerBytes = whole.find("\r\n") + 2;
    for (const std::size_t cut : {std::size_t{1}, headerBytes / 2, headerBytes - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::string out = scratch.write("out.csv", whole.substr(0, cut));
        const VerifierRun resumed = batch(in, out, {"--resume"});
        EXPECT_EQ(resumed.exitStatus, 0) << resumed.err;
        EXPECT_EQ(readFile(out), whole);
    }
    const std::string other = "CustomerID,Note\r";
    const std::string out = scratch.write("other.csv", other);
    EXPECT_EQ(batch(in, out, {"--resume"}).exitStatus, 2);
    EXPECT_EQ(readFile(out), other);
}

// A result line holds the input's row and the answer's fields, so it may be longer than any
// input row: such a file resumes, and retries its failed records, as any other.
TEST_F(Batch, ResultLinesLongerThanAnInputRowResume) {
    bool down = true;
    server.setAnswer([&](const std::string& id, const std::string& body) {
        if (down && id == recordId(2)) return BatchTestServer::Answer{500, "<html>", "text/html"};
        return BatchTestServer::Answer{200, body};
    });
    const std::string in =
        scratch.write("in.csv", "CustomerID,City\r\n" + recordId(1) + "," +
                                    std::string(cli::CsvRecordReader::maxRowBytes * 3 / 4, 'x') +
                                    "\r\n" + recordId(2) + ",two\r\n" + recordId(3) + ",three\r\n");
    const std::string out = scratch.path("out.csv");
    EXPECT_EQ(batch(in, out).exitStatus, 1);
    ASSERT_GT(readFile(out).size(), 2 * cli::CsvRecordReader::maxRowBytes * 3 / 4);
    std::filesystem::resize_file(out, readFile(out).size() - 5);

    const VerifierRun resumed = batch(in, out, {"--resume"});
    EXPECT_EQ(resumed.exitStatus, 1) << resumed.err;
    down = false;
    const VerifierRun retried = batch(in, out, {"--resume", "--retry-failed"});
    EXPECT_EQ(retried.exitStatus, 0) << retried.err;
    EXPECT_EQ(batch(in, scratch.path("clean.csv")).exitStatus, 0);
    EXPECT_EQ(readFile(out), readFile(scratch.path("clean.csv")));
    EXPECT_EQ(server.timesReceived()[recordId(1)], 2u);
    // With the clean run's: the long record was never sent again, the others once more each.
    EXPECT_EQ(server.timesReceived()[recordId(2)], 3u);
    EXPECT_EQ(server.timesReceived()[recordId(3)], 3u);
}

// A progress line on a terminal, redrawn in place and ended with the last figures; none when
// standard error is not a terminal.
TEST_F(Batch, ProgressLineOnlyOnATerminal) {
    const std::string in = scratch.write("in.csv", numberedInput(20));
    VerifierProcess onTerminal(
        {server.url()}, {"--batch", in, "--out", scratch.path("t.csv"), "--jobs", "2"}, true);
    const VerifierRun shown = onTerminal.wait();
    EXPECT_EQ(shown.exitStatus, 0);
    EXPECT_NE(shown.err.find("\r20 of 20 records, "), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find(" a second, "), std::string::npos);
    EXPECT_NE(shown.err.find("0 failures"), std::string::npos);

    const VerifierRun plain = batch(in, scratch.path("p.csv"));
    EXPECT_EQ(plain.exitStatus, 0);
    EXPECT_EQ(plain.err, "");
}

// A named pipe (or the shell's <(command)) can be read once only: on a terminal, the progress
// line's count must not take the records from it.
TEST_F(Batch, ProgressLineLeavesAPipesRecordsToTheBatch) {
    constexpr std::size_t count = 3000;  // more than a stream's buffer holds
    const std::string pipe = scratch.path("records");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::thread writer([&pipe] {
        // A reader that went away fails the write here, rather than ending the test's process.
        sigset_t broken;
        sigemptyset(&broken);
        sigaddset(&broken, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &broken, nullptr);
        std::ofstream(pipe, std::ios::binary) << numberedInput(count);
    });
    const std::string out = scratch.path("out.csv");
    VerifierProcess onTerminal({server.url()}, {"--batch", pipe, "--out", out}, true);
    const VerifierRun run = onTerminal.waitAtMost(std::chrono::seconds(60));
    writer.join();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(csvRecords(readFile(out)).size(), count + 1);
    EXPECT_EQ(server.receivedIds().size(), count);
}

// A full disk: the batch stops with its own exit status and the file keeps whole lines only.
TEST_F(Batch, ResultsThatCannotBeWritten) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const std::string in = scratch.write("in.csv", numberedInput(3));
    const VerifierRun run = batch(in, "/dev/full");
    EXPECT_EQ(run.exitStatus, 6);
    EXPECT_NE(run.err.find("/dev/full"), std::string::npos);
    EXPECT_EQ(server.connectionCount(), 0u);
}

}  // namespace
}  // namespace pelmatic::test
