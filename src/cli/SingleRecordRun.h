#pragma once

#include <ostream>

#include "VerifierEnvironment.h"
#include "VerifierOptions.h"

namespace pelmatic::cli {

// One record from the options: composes the request, posts it to the endpoint if accepted and
// prints the answer in the chosen format. Returns the exit status.
int runSingleRecord(const VerifierOptions& options, const VerifierEnvironment& environment,
                    std::ostream& out, std::ostream& err);

}  // namespace pelmatic::cli
