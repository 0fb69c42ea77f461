#include <chrono>
#include <cmath>
#include <exception>
#include <iostream>
#include <new>

#include "BatchRun.h"
#include "ExitCode.h"
#include "SingleRecordRun.h"
#include "VerifierEnvironment.h"
#include "VerifierOptions.h"

namespace pelmatic::cli {

namespace {

std::chrono::milliseconds milliseconds(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

// The build's environment with the bounds and the authority the command line asked for.
VerifierEnvironment withOptions(const VerifierEnvironment& built, const VerifierOptions& options) {
    VerifierEnvironment environment = built;
    HttpOptions& http = environment.httpOptions;
    if (options.connectTimeout) http.connectTimeout = milliseconds(*options.connectTimeout);
    // libcurl counts a stall in whole seconds.
    if (options.stall)
        http.stallTimeout = std::chrono::seconds(static_cast<long long>(std::ceil(*options.stall)));
    if (options.maxTime) http.transferTimeout = milliseconds(*options.maxTime);
    if (!options.cacert.empty()) http.caBundlePath = options.cacert;
    return environment;
}

}  // namespace

int runVerifier(int argc, const char* const* argv, const VerifierEnvironment& built) {
    ParsedCommandLine parsed =
        parseCommandLine(argc, argv, built.endpoints.primary(), std::cout, std::cerr);
    if (!parsed.options) return parsed.exitStatus;
    const VerifierEnvironment environment = withOptions(built, *parsed.options);
    // What the core does not tell as an outcome of its own ends here with a message and a
    // status, never an abort.
    try {
        if (!parsed.options->batchPath.empty())
            return runBatch(*parsed.options, environment, std::cerr);
        return runSingleRecord(*parsed.options, environment, std::cout, std::cerr);
    } catch (const std::bad_alloc&) {
        std::cerr << "Memory ran out; the run stops here.\n";
        return toStatus(ExitCode::OutOfMemory);
    } catch (const std::exception& failure) {
        std::cerr << "The run stopped: " << failure.what() << '\n';
        return toStatus(ExitCode::NotReached);
    }
}

}  // namespace pelmatic::cli
