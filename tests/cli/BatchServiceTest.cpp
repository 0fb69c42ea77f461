#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "BatchFixture.h"

namespace pelmatic::test {
namespace {

using namespace std::string_literals;
using BatchService = BatchFixture;

// The service answers records 2 and 5 with an error page while down is set, the others as
// usual.
void failRecordsTwoAndFiveWhile(BatchTestServer& server, const bool& down) {
    server.setAnswer([&down](const std::string& id, const std::string& body) {
        if (down && (id == recordId(2) || id == recordId(5)))
            return BatchTestServer::Answer{500, "<html>", "text/html"};
        return BatchTestServer::Answer{200, body};
    });
}

// A service that turns a record away once (overloaded, with or without a Retry-After) is sent
// it again; without --retries the record fails.
TEST_F(BatchService, RetriesWhatTheServiceTurnedAway) {
    std::mutex mutex;
    std::map<std::string, int> seen;
    server.setAnswer([&](const std::string& id, const std::string& body) {
        std::lock_guard lock(mutex);
        if (seen[id]++ > 0) return BatchTestServer::Answer{200, body};
        if (id == recordId(2)) return BatchTestServer::Answer{503, "busy", "text/plain", "0"};
        if (id == recordId(3)) return BatchTestServer::Answer{429, "slow down", "text/plain"};
        return BatchTestServer::Answer{200, body};
    });
    const std::string in = scratch.write("in.csv", numberedInput(4));

    const VerifierRun retried = batch(in, scratch.path("retried.csv"), {"--retries", "2"});
    EXPECT_EQ(retried.exitStatus, 0) << retried.err;
    const std::vector<Row> rows = csvRecords(readFile(scratch.path("retried.csv")));
    ASSERT_EQ(rows.size(), 5u);
    const OutputColumns columns{3};
    for (std::size_t i = 1; i <= 4; ++i) {
        EXPECT_EQ(rows[i][0], recordId(i));
        EXPECT_EQ(rows[i][columns.outcome()], "answered");
    }
    EXPECT_EQ(server.timesReceived()[recordId(2)], 2u);
    EXPECT_EQ(server.timesReceived()[recordId(3)], 2u);

    seen.clear();
    const VerifierRun once = batch(in, scratch.path("once.csv"));
    EXPECT_EQ(once.exitStatus, 1);
    const std::vector<Row> failed = csvRecords(readFile(scratch.path("once.csv")));
    ASSERT_EQ(failed.size(), 5u);
    EXPECT_EQ(failed[2][columns.outcome()], "not-well-formed");
    EXPECT_EQ(failed[3][columns.outcome()], "not-well-formed");
}

// Every job may hold an answer at once, so the jobs share the memory budget: an answer that
// one job may take is refused, as too large, when many run.
TEST_F(BatchService, AnswersInFlightShareTheMemoryBudget) {
    const std::string large = "<?xml version=\"1.0\"?><RecordSet><Record><City>" +
                              std::string(std::size_t{3} << 20, 'x') +
                              "</City></Record></RecordSet>";
    server.setAnswer([&](const std::string&, const std::string&) {
        return BatchTestServer::Answer{200, large};
    });
    const std::string in = scratch.write("in.csv", numberedInput(4));
    ::setenv("PELMATIC_TEST_MEMORY_BUDGET", std::to_string(std::size_t{8} << 20).c_str(), 1);
    const VerifierRun alone = batch(in, scratch.path("alone.csv"), {"--jobs", "1"});
    const VerifierRun together = batch(in, scratch.path("together.csv"), {"--jobs", "4"});
    ::unsetenv("PELMATIC_TEST_MEMORY_BUDGET");
    EXPECT_EQ(alone.exitStatus, 0) << alone.err;
    EXPECT_EQ(together.exitStatus, 1);
    const OutputColumns columns{3};
    const std::vector<Row> rows = csvRecords(readFile(scratch.path("together.csv")));
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t i = 1; i <= 4; ++i) EXPECT_EQ(rows[i][columns.outcome()], "not-reached");
}

// --resume --retry-failed sends again exactly the records that failed, and the file ends as
// one clean run's would.
TEST_F(BatchService, RetryFailedSendsExactlyTheFailedRecordsAgain) {
    bool down = true;
    failRecordsTwoAndFiveWhile(server, down);
    const std::string in = scratch.write("in.csv", numberedInput(6));
    const std::string out = scratch.path("out.csv");
    EXPECT_EQ(batch(in, out).exitStatus, 1);

    down = false;
    const std::size_t before = server.receivedIds().size();
    const VerifierRun run = batch(in, out, {"--resume", "--retry-failed"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const std::vector<std::string> ids = server.receivedIds();
    EXPECT_THAT(std::vector<std::string>(ids.begin() + std::ptrdiff_t(before), ids.end()),
                ::testing::UnorderedElementsAre(recordId(2), recordId(5)));

    const VerifierRun clean = batch(in, scratch.path("clean.csv"));
    EXPECT_EQ(clean.exitStatus, 0);
    EXPECT_EQ(readFile(out), readFile(scratch.path("clean.csv")));
    EXPECT_EQ(readFile(out + ".previous"), "");  // gone once every line is carried over
}

// A --retry-failed run killed part way leaves the earlier results beside the part it wrote:
// no resume goes on from that part, which would send again records answered before, until
// the earlier file is moved back; the retry then ends as a clean run.
TEST_F(BatchService, AKilledRetryLeavesTheEarlierResultsToMoveBack) {
    bool down = true;
    failRecordsTwoAndFiveWhile(server, down);
    const std::string in = scratch.write("in.csv", numberedInput(6));
    const std::string out = scratch.path("out.csv");
    EXPECT_EQ(batch(in, out).exitStatus, 1);
    const std::string earlier = readFile(out);

    down = false;
    server.holdWhere([](const std::string& id) { return id == recordId(5); });
    VerifierProcess retrying(
        {server.url()}, {"--batch", in, "--out", out, "--resume", "--retry-failed", "--jobs", "1"});
    ASSERT_TRUE(server.waitUntilHolding(1));
    retrying.signal(SIGKILL);
    EXPECT_EQ(retrying.wait().signal, SIGKILL);
    server.holdWhere({});
    server.release();
    ASSERT_EQ(readFile(out + ".previous"), earlier);
    const std::string cut = readFile(out);

    const std::size_t sent = server.receivedIds().size();
    for (const std::vector<std::string>& more :
         {std::vector<std::string>{"--resume"}, {"--resume", "--retry-failed"}}) {
        const VerifierRun refused = batch(in, out, more);
        EXPECT_EQ(refused.exitStatus, 2);
        EXPECT_NE(refused.err.find(out + ".previous"), std::string::npos) << refused.err;
    }
    EXPECT_EQ(server.receivedIds().size(), sent);
    EXPECT_EQ(readFile(out), cut);

    ASSERT_EQ(std::rename((out + ".previous").c_str(), out.c_str()), 0);
    const VerifierRun retried = batch(in, out, {"--resume", "--retry-failed"});
    EXPECT_EQ(retried.exitStatus, 0) << retried.err;
    EXPECT_EQ(batch(in, scratch.path("clean.csv")).exitStatus, 0);
    EXPECT_EQ(readFile(out), readFile(scratch.path("clean.csv")));
}

// Standard input and output for pipelines, and nothing a results file on standard output
// cannot do.
TEST_F(BatchService, ReadsStandardInputAndWritesStandardOutput) {
    const std::string in = scratch.write("in.csv", numberedInput(3));
    const VerifierRun piped =
        VerifierProcess::run({server.url()}, {"--batch", "-", "--out", "-"}, in);
    EXPECT_EQ(piped.exitStatus, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    const VerifierRun filed = batch(in, scratch.path("out.csv"));
    EXPECT_EQ(piped.out, readFile(scratch.path("out.csv")));

    const VerifierRun resumed =
        VerifierProcess::run({server.url()}, {"--batch", in, "--out", "-", "--resume"});
    EXPECT_EQ(resumed.exitStatus, 2);
    EXPECT_NE(resumed.err.find("--resume"), std::string::npos) << resumed.err;
}

// The results never go where the records come from, named or through standard input or
// output: over them they would be lost, after them they would be read back without end.
TEST_F(BatchService, ResultsNeverGoWhereTheRecordsComeFrom) {
    const std::string records = numberedInput(3);
    const std::string in = scratch.write("in.csv", records);
    const std::string err = scratch.path("err.txt");
    ASSERT_EQ(::setenv("PELMATIC_TEST_ENDPOINTS", server.url().c_str(), 1), 0);
    // A run that did read its own results back is stopped by a bound on the file's size.
    const std::string appended = "ulimit -f 2048; " + std::string(PELMATIC_VERIFY_LOOPBACK) +
                                 " --batch '" + in + "' --out - >> '" + in + "' 2> '" + err + "'";
    const int appendedStatus = std::system(appended.c_str());
    ::unsetenv("PELMATIC_TEST_ENDPOINTS");
    ASSERT_TRUE(WIFEXITED(appendedStatus));
    EXPECT_EQ(WEXITSTATUS(appendedStatus), 2);
    EXPECT_NE(readFile(err), "");

    const VerifierRun over =
        VerifierProcess::run({server.url()}, {"--batch", "-", "--out", in, "--overwrite"}, in);
    EXPECT_EQ(over.exitStatus, 2);
    EXPECT_NE(over.err, "");
    const VerifierRun named = batch(in, in, {"--overwrite"});
    EXPECT_EQ(named.exitStatus, 2);
    EXPECT_TRUE(readFile(in) == records) << "the input was written to";
    EXPECT_EQ(server.connectionCount(), 0u);
}

// A header that names a field but for case is an error that names both spellings; answer
// columns, the outcome and the message never repeat an input column's name.
TEST_F(BatchService, HeaderNamesAreExact) {
    const VerifierRun miscased =
        batch(scratch.write("in.csv", "CustomerID,city,ZIP\r\nA,x,1\r\n"), scratch.path("o.csv"));
    EXPECT_EQ(miscased.exitStatus, 2);
    EXPECT_NE(miscased.err.find("city"), std::string::npos) << miscased.err;
    EXPECT_NE(miscased.err.find("City"), std::string::npos) << miscased.err;
    // So is one with spaces around the name, as a hand-written "a, b" header has, or a byte
    // order mark before it (a file that has two): the field would go out empty just the same.
    const struct {
        const char* header;
        const char* field;
    } nearMisses[] = {{"CustomerID, City", "City"},
                      {"CustomerID,Zip ", "Zip"},
                      {"\xEF\xBB\xBF\xEF\xBB\xBF"
                       "CustomerID,City",
                       "CustomerID"}};
    for (const auto& nearMiss : nearMisses) {
        SCOPED_TRACE(nearMiss.header);
        const VerifierRun spaced =
            batch(scratch.write("spaced.csv", std::string(nearMiss.header) + "\r\nA,x\r\n"),
                  scratch.path("spaced-out.csv"));
        EXPECT_EQ(spaced.exitStatus, 2);
        EXPECT_NE(spaced.err.find(nearMiss.field), std::string::npos) << spaced.err;
    }
    EXPECT_EQ(server.connectionCount(), 0u);

    const VerifierRun run =
        batch(scratch.write("named.csv", "CustomerID,City,message\r\nA,x,hi\r\n"),
              scratch.path("named-out.csv"));
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const Row header = csvRecords(readFile(scratch.path("named-out.csv")))[0];
    for (const char* name : {"answer.City", "Zip", "outcome", "answer.message"})
        EXPECT_THAT(header, ::testing::Contains(std::string(name)));
    std::vector<std::string> sorted = header;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

// A NUL or a byte that is not UTF-8 is refused with its line and column and never sent, and
// never copied into the results; --input-encoding reads such a file as it is meant.
TEST_F(BatchService, InputThatIsNotUtf8) {
    const std::string latin1 = "CustomerID,City\r\nA,Z\xFCrich\r\nB,ok\r\nC,n\0ul\r\n"s;
    const std::string in = scratch.write("latin1.csv", latin1);
    const VerifierRun refused = batch(in, scratch.path("refused.csv"));
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find("line 2, column 4"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("line 4, column 4"), std::string::npos) << refused.err;
    EXPECT_EQ(server.receivedIds(), std::vector<std::string>{"B"});
    const std::string results = readFile(scratch.path("refused.csv"));
    EXPECT_EQ(results.find('\xFC'), std::string::npos);
    EXPECT_EQ(results.find('\0'), std::string::npos);

    const VerifierRun decoded =
        batch(scratch.write("latin1-only.csv", "CustomerID,City\r\nA,Z\xFCrich\r\n"),
              scratch.path("decoded.csv"), {"--input-encoding", "ISO-8859-1"});
    EXPECT_EQ(decoded.exitStatus, 0) << decoded.err;
    const OutputColumns columns{2};
    EXPECT_EQ(csvRecords(readFile(scratch.path("decoded.csv")))[1][columns.answer("City")],
              "Z\xC3\xBCrich");

    // Bytes that are not of the named encoding end the input there: the record they cut is
    // not sent as what came before them, and the run is not complete.
    const VerifierRun cut =
        batch(scratch.write("cut.csv", "CustomerID,City\r\nX1,one\r\nX2,Z\xFCrich\r\nX3,three\r\n"),
              scratch.path("cut-results.csv"), {"--input-encoding", "ASCII"});
    EXPECT_EQ(cut.exitStatus, 1);
    EXPECT_NE(cut.err.find("line 3, column 5"), std::string::npos) << cut.err;
    EXPECT_EQ(csvRecords(readFile(scratch.path("cut-results.csv"))).size(), 2u);
    const std::vector<std::string> received = server.receivedIds();
    EXPECT_EQ(std::count(received.begin(), received.end(), "X2"), 0);

    const VerifierRun unknown =
        batch(in, scratch.path("unknown.csv"), {"--input-encoding", "NO-SUCH-CODE"});
    EXPECT_EQ(unknown.exitStatus, 2);
    EXPECT_NE(unknown.err.find("NO-SUCH-CODE"), std::string::npos) << unknown.err;
}

// --rate spaces the records out across all jobs: six at ten a second take at least half a
// second, however many jobs there are.
TEST_F(BatchService, RateBoundsTheRecordsASecond) {
    const std::string in = scratch.write("in.csv", numberedInput(6));
    const auto start = std::chrono::steady_clock::now();
    const VerifierRun run = batch(in, scratch.path("out.csv"), {"--rate", "10", "--jobs", "8"});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(server.receivedIds().size(), 6u);
}

// The documented way past one machine: GNU parallel splits the CSV by records (a quoted field
// may hold line breaks), each part goes through a verifier on pipes, and the merged output is
// the output of one run.
TEST_F(BatchService, SplitByGnuParallelMergesToOneRunsOutput) {
    std::string input = numberedInput(40);
    input += "\"Q1\",\"two\r\nlines\",1\r\n";
    const std::string in = scratch.write("in.csv", input);
    const std::string merged = scratch.path("merged.csv");
    ASSERT_EQ(::setenv("PELMATIC_TEST_ENDPOINTS", server.url().c_str(), 1), 0);
    const std::string command =
        "PARALLEL_SHELL=/bin/bash parallel --pipe --csv --header : --keep-order --block 300 "
        "'set -o pipefail; " PELMATIC_VERIFY_LOOPBACK
        " --batch - --out - | tail -n +$(( {#} == 1 ? 1 : 2 ))' < '" +
        in + "' > '" + merged + "'";
    const int status = std::system(command.c_str());
    ::unsetenv("PELMATIC_TEST_ENDPOINTS");
    ASSERT_EQ(status, 0) << command;

    const VerifierRun one = batch(in, scratch.path("one.csv"));
    EXPECT_EQ(one.exitStatus, 0);
    EXPECT_EQ(readFile(merged), readFile(scratch.path("one.csv")));
    // It was split.
    EXPECT_GT(server.connectionCount(), 2u);
}

}  // namespace
}  // namespace pelmatic::test
