#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BatchFixture.h"

namespace pelmatic::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t recordCount = 40;
constexpr std::size_t answeredFirst = 10;  // the records the first run gets answers for

// Waits until the results file holds count records after its header (or a minute has gone,
// which only a failing test reaches).
bool waitForRecords(const std::string& path, std::size_t count) {
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < giveUp) {
        const std::string text = readFile(path);
        if (!text.empty() && csvRecords(text).size() >= count + 1) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

struct InterruptCase {
    const char* name;
    int signal;
};

class BatchInterrupt : public BatchFixture, public ::testing::WithParamInterface<InterruptCase> {};

// A run stopped part way, by Ctrl+C or killed outright, and then resumed ends with every
// record's result written exactly once, in input order; no record whose result was written
// is sent again.
TEST_P(BatchInterrupt, ResumeWritesEveryRecordOnce) {
    const std::string in = scratch.write("in.csv", numberedInput(recordCount));
    const std::string out = scratch.path("out.csv");
    // The first records are answered; every later one is held until the test lets go.
    server.holdWhere([](const std::string& id) { return id > recordId(answeredFirst); });
    {
        VerifierProcess first({server.url()}, {"--batch", in, "--out", out, "--jobs", "4"});
        ASSERT_TRUE(server.waitUntilHolding(4));
        ASSERT_TRUE(waitForRecords(out, answeredFirst));
        first.signal(GetParam().signal);
        const VerifierRun stopped = first.wait();
        if (GetParam().signal == SIGINT) {
            // Ctrl+C: the held records end within the second they are given, and the batch
            // says by its status that it is not complete.
            EXPECT_EQ(stopped.exitStatus, 1) << stopped.err;
            EXPECT_NE(stopped.err.find("--resume"), std::string::npos);
        } else {
            EXPECT_EQ(stopped.signal, SIGKILL);
        }
    }
    const std::string partial = readFile(out);
    EXPECT_TRUE(partial.ends_with("\r\n"));
    EXPECT_EQ(csvRecords(partial).size(), answeredFirst + 1);

    server.holdWhere({});
    server.release();
    const VerifierRun resumed = batch(in, out, {"--resume", "--jobs", "4"});
    EXPECT_EQ(resumed.exitStatus, 0) << resumed.err;

    const std::vector<Row> rows = csvRecords(readFile(out));
    ASSERT_EQ(rows.size(), recordCount + 1);
    for (std::size_t i = 1; i <= recordCount; ++i) {
        EXPECT_EQ(rows[i][0], recordId(i));
        EXPECT_EQ(rows[i][OutputColumns{3}.outcome()], "answered");
    }
    const std::map<std::string, std::size_t> times = server.timesReceived();
    for (std::size_t i = 1; i <= recordCount; ++i) {
        // Those in flight when the run stopped are sent again; none written before is.
        const std::size_t sent = times.at(recordId(i));
        if (i <= answeredFirst)
            EXPECT_EQ(sent, 1u) << recordId(i);
        else
            EXPECT_TRUE(sent == 1 || sent == 2) << recordId(i) << " sent " << sent << " times";
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchInterrupt,
                         ::testing::Values(InterruptCase{"Interrupt", SIGINT},
                                           InterruptCase{"Kill", SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

class BatchJobs : public BatchFixture, public ::testing::WithParamInterface<std::size_t> {};

// --jobs N keeps exactly N requests at the server at once: the server lets requests go only
// in groups of N, so fewer would never finish, and it records the most it ever held. The
// connections are kept alive and reused.
TEST_P(BatchJobs, HoldsExactlyThatManyRequestsAtOnce) {
    const std::size_t jobs = GetParam();
    server.holdUntilTogether(jobs);
    const std::string in = scratch.write("in.csv", numberedInput(3 * jobs));
    const std::string out = scratch.path("out.csv");
    const VerifierRun run = batch(in, out, {"--jobs", std::to_string(jobs)});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(server.peakConcurrent(), jobs);
    EXPECT_LE(server.connectionCount(), jobs);
    EXPECT_EQ(csvRecords(readFile(out)).size(), 3 * jobs + 1);
}

INSTANTIATE_TEST_SUITE_P(Jobs, BatchJobs, ::testing::Values(1, 4, 8, 64));

using BatchInput = BatchFixture;

// Records from a pipe whose writer goes on (a program that writes a record and reads its
// result before the next): each is sent and its line written as soon as it has been read,
// not once the next has come, and Ctrl+C ends a run that waits for more.
TEST_F(BatchInput, RecordsFromAPipeGoOutAsTheyCome) {
    const std::vector<std::vector<std::string>> ways = {{}, {"--input-encoding", "ISO-8859-1"}};
    for (std::size_t way = 0; way < ways.size(); ++way) {
        SCOPED_TRACE(ways[way].empty() ? "UTF-8" : ways[way].back());
        const std::string pipe = scratch.path("records" + std::to_string(way));
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        // Open for reading as well, so that neither side waits for the other to open it.
        const int writer = ::open(pipe.c_str(), O_RDWR);
        ASSERT_GE(writer, 0);
        const std::string out = scratch.path("out" + std::to_string(way) + ".csv");
        const std::string records = numberedInput(2);
        const std::size_t second = records.find(recordId(2));
        ASSERT_EQ(::write(writer, records.data(), second), ssize_t(second));
        std::vector<std::string> arguments = {"--batch", "-", "--out", out};
        arguments.insert(arguments.end(), ways[way].begin(), ways[way].end());
        VerifierProcess running({server.url()}, arguments, false, pipe);
        ASSERT_TRUE(server.waitUntilReceived(2 * way + 1));
        EXPECT_TRUE(waitForRecords(out, 1));
        ASSERT_EQ(::write(writer, records.data() + second, records.size() - second),
                  ssize_t(records.size() - second));
        EXPECT_TRUE(waitForRecords(out, 2));

        running.signal(SIGINT);
        const VerifierRun ended = running.waitAtMost(60s);
        ::close(writer);
        EXPECT_EQ(ended.exitStatus, 1) << ended.err;
        EXPECT_NE(ended.err.find("--resume"), std::string::npos) << ended.err;
        EXPECT_EQ(csvRecords(readFile(out)).size(), 3u);
    }
}

using BatchOutput = BatchFixture;

// Results that go to a pipe nobody reads hold the run only until an interrupt's grace has
// passed: it then ends, telling that the results could not be written.
TEST_F(BatchOutput, APipeNobodyReadsEndsAtAnInterrupt) {
    // Lines of two kilobytes: the answer repeats the city.
    std::string text = "CustomerID,City\r\n";
    for (std::size_t i = 1; i <= 100; ++i)
        text += recordId(i) + "," + std::string(1000, 'c') + "\r\n";
    const std::string in = scratch.write("in.csv", text);
    const std::string pipe = scratch.path("results");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Held open and never read, and made as small as a pipe can be: a few lines fill it.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETPIPE_SZ, 4096);
    VerifierProcess running({server.url()}, {"--batch", in, "--out", pipe});
    ASSERT_TRUE(server.waitUntilReceived(4));
    running.signal(SIGTERM);
    const VerifierRun ended = running.waitAtMost(60s);
    ::close(reader);
    EXPECT_EQ(ended.exitStatus, 6);
    EXPECT_NE(ended.err.find("Cannot write " + pipe), std::string::npos) << ended.err;
}

}  // namespace
}  // namespace pelmatic::test
