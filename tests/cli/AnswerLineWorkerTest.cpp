#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "AnswerLineWorker.h"
#include "BatchColumns.h"
#include "BatchFixture.h"
#include "OrderedResultWriter.h"
#include "ProgressLine.h"
#include "ResultFile.h"
#include "ResultLineMaker.h"

namespace pelmatic::test {
namespace {

HttpResult answered(std::uint64_t record, std::string city) {
    HttpResult result;
    result.id = record;
    result.response.status = 200;
    result.response.decoded.text =
        "<RecordSet><Record><City>" + city + "</City></Record></RecordSet>";
    return result;
}

// The lines are the same whichever thread makes them: the handing one while it is idle (made
// by the time handOver returns), or the worker's own while it is busy, woken by handOver or
// by an add() that finds the backlog full.
TEST(AnswerLineWorker, MakesTheSameLinesOnEitherThread) {
    const struct {
        const char* name;
        double inlineBelow;
        std::size_t backlogBytes;
    } cases[] = {{"caller idle", 2.0, 64 << 10},
                 {"caller busy", 0.0, 64 << 10},
                 {"caller busy, backlog full at each answer", 0.0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory scratch;
        const std::string path = scratch.path("results.csv");
        cli::ResultFile file;
        file.create(path, "header\r\n", false);
        cli::ProgressLine progress(false);
        std::ostringstream err;
        cli::OrderedResultWriter writer(file, progress, err, 0, 16, 0, {});
        const cli::BatchColumns columns({"CustomerID"});
        cli::ResultLineMaker lines(columns, "http://127.0.0.1/xml.asp");
        // Each answer counts for at least a kibibyte: in a backlog of 64 KiB, two wake no
        // thread; in the least backlog, the second finds the first filling it.
        cli::AnswerLineWorker worker(lines, writer, c.backlogBytes, {}, c.inlineBelow);

        // Handed over out of order: the lines still go out in the records' order.
        worker.add(1, {"C2"}, answered(1, "Second"));
        worker.add(0, {"C1"}, answered(0, "First"));
        worker.handOver();
        if (c.inlineBelow > 1) {
            EXPECT_EQ(writer.nextToWrite(), 2u);
        }
        worker.waitIdle();
        worker.finish();

        const std::vector<Row> rows = csvRecords(readFile(path).substr(8));
        ASSERT_EQ(rows.size(), 2u);
        const OutputColumns at{1};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i][0], i == 0 ? "C1" : "C2");
            EXPECT_EQ(rows[i][at.answer("City")], i == 0 ? "First" : "Second");
            EXPECT_EQ(rows[i][at.outcome()], cli::answeredOutcome);
        }
    }
}

}  // namespace
}  // namespace pelmatic::test
