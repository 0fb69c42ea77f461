#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "shared/InputFieldSet.h"

namespace pelmatic::cli {

enum class AnswerFormat { Tree, Xml, Json };

// Everything the command line asked for.
struct VerifierOptions {
    InputFieldSet fields;  // one record; fields.endpointUrl is the endpoint for every mode
    AnswerFormat format = AnswerFormat::Tree;
    bool printRequest = false;

    std::string batchPath;  // empty: one record from the options
    std::string outPath;
    std::size_t jobs = 4;
    bool resume = false;
    bool retryFailed = false;
    bool overwrite = false;
    std::string inputEncoding;  // empty: UTF-8
    double rate = 0;            // records a second across all jobs; 0: no limit
    unsigned retries = 0;

    // The transfer's bounds in seconds, each as the window's when not given.
    std::optional<double> connectTimeout;
    std::optional<double> stall;
    std::optional<double> maxTime;
    std::string cacert;  // extra authorities to trust, besides the system's store
};

// The path that names standard input (--batch) or standard output (--out).
inline constexpr const char* standardStream = "-";

constexpr std::size_t maxJobs = 64;

// The text of --help's closing section: the exit codes and how a batch works.
std::string helpFooter();

// Parses the command line. Returns the options, or the exit status when the run ends here
// (--help, --version, or a usage error, whose message has gone to err).
struct ParsedCommandLine {
    std::optional<VerifierOptions> options;
    int exitStatus = 0;
};
ParsedCommandLine parseCommandLine(int argc, const char* const* argv,
                                   const std::string& primaryEndpoint, std::ostream& out,
                                   std::ostream& err);

}  // namespace pelmatic::cli
