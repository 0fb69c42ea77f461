#pragma once

#include <ostream>

#include "VerifierEnvironment.h"
#include "VerifierOptions.h"

namespace pelmatic::cli {

// A batch: every record of the input CSV posted to the endpoint, several at once, each result
// written to the output CSV in input order as soon as it and those before it have finished.
// Returns the exit status.
int runBatch(const VerifierOptions& options, const VerifierEnvironment& environment,
             std::ostream& err);

}  // namespace pelmatic::cli
