#include <iostream>

#include "BatchRun.h"
#include "ExitCode.h"
#include "SingleRecordRun.h"
#include "VerifierEnvironment.h"
#include "VerifierOptions.h"

namespace pelmatic::cli {

int runVerifier(int argc, const char* const* argv, const VerifierEnvironment& environment) {
    ParsedCommandLine parsed =
        parseCommandLine(argc, argv, environment.endpoints.primary(), std::cout, std::cerr);
    if (!parsed.options) return parsed.exitStatus;
    if (!parsed.options->batchPath.empty())
        return runBatch(*parsed.options, environment, std::cerr);
    return runSingleRecord(*parsed.options, environment, std::cout, std::cerr);
}

}  // namespace pelmatic::cli
