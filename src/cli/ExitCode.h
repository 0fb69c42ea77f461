#pragma once

namespace pelmatic::cli {

// What pelmatic-verify tells a script by its exit status. The numbers are part of the program's
// interface (documented in --help and the README): never renumber them.
enum class ExitCode : int {
    Answered = 0,         // the service answered with well-formed XML (every record, for a batch)
    BatchIncomplete = 1,  // a batch in which some records failed or were not sent (interrupted)
    UsageError = 2,       // options or input that cannot be used; nothing was sent
    EndpointRefused = 3,  // the endpoint is not one of the accepted ones; nothing was sent
    NotReached = 4,       // the service was not reached or its answer did not arrive whole
    NotWellFormed = 5,    // an answer arrived but is not well-formed XML
    OutputFailed = 6,     // the results file could not be written (a full disk, for one)
    OutOfMemory = 7,      // the answer is over the memory budget, or memory ran out reading it
};

constexpr int toStatus(ExitCode code) { return static_cast<int>(code); }

}  // namespace pelmatic::cli
