#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BatchColumns.h"
#include "BatchTestServer.h"
#include "CsvRecordReader.h"
#include "VerifierProcess.h"

namespace pelmatic::test {

using Row = std::vector<std::string>;

// Every record of a CSV text, as the fields it reads to (malformed rows are not expected here).
inline std::vector<Row> csvRecords(const std::string& text) {
    std::istringstream input(text);
    cli::CsvRecordReader reader(input);
    std::vector<Row> rows;
    while (std::optional<cli::CsvRecord> record = reader.next()) {
        EXPECT_EQ(record->problem, "") << "line " << record->line;
        rows.push_back(record->fields);
    }
    return rows;
}

// Where the columns of a results file are, for an input of inputWidth columns.
struct OutputColumns {
    std::size_t inputWidth;
    std::size_t answer(const std::string& name) const {
        const auto& names = cli::BatchColumns::answerNames();
        return inputWidth +
               std::size_t(std::find(names.begin(), names.end(), name) - names.begin());
    }
    std::size_t outcome() const { return inputWidth + cli::BatchColumns::answerNames().size(); }
    std::size_t message() const { return outcome() + 1; }
    std::size_t width() const { return message() + 1; }
};

// Record i of the generated inputs: its customer ID.
inline std::string recordId(std::size_t i) {
    char id[32];
    std::snprintf(id, sizeof id, "R%04zu", i);
    return id;
}

// A batch of count simple records, numbered from 1.
inline std::string numberedInput(std::size_t count) {
    std::string text = "CustomerID,City,Zip\r\n";
    for (std::size_t i = 1; i <= count; ++i)
        text +=
            recordId(i) + ",City " + std::to_string(i) + "," + std::to_string(10000 + i) + "\r\n";
    return text;
}

class BatchFixture : public ::testing::Test {
  protected:
    VerifierRun batch(const std::string& in, const std::string& out,
                      std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {"--batch", in, "--out", out};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return VerifierProcess::run({server.url()}, arguments);
    }

    BatchTestServer server;
    ScratchDirectory scratch;
};

}  // namespace pelmatic::test
