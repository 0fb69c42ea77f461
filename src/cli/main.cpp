// pelmatic-verify: the verification from the command line, over the same core as the window.
#include <unistd.h>

#include <csignal>
#include <string>

#include "VerifierEnvironment.h"

int main(int argc, char** argv) {
    // A reader of --out - that goes away must not end the program before it says so.
    std::signal(SIGPIPE, SIG_IGN);
    // As the window: only the sandbox configuration names an authority, that of the local
    // sandbox whose https endpoint is built in; any other build trusts the system's store.
    // Until the sandbox has made it, there is none to trust, and http still works.
    pelmatic::HttpOptions httpOptions;
    const std::string authority = pelmatic::AcceptedEndpoints::builtInAuthorityFile();
    if (!authority.empty() && ::access(authority.c_str(), R_OK) == 0)
        httpOptions.caBundlePath = authority;
    // The built-in list and nothing else: the installed program has no way to post elsewhere.
    // (The options are made first and handed over whole: GCC 12 takes the default member of an
    // aggregate changed after its making for one that may be read uninitialised.)
    const pelmatic::cli::VerifierEnvironment environment{pelmatic::AcceptedEndpoints::builtIn(),
                                                         httpOptions};
    return pelmatic::cli::runVerifier(argc, argv, environment);
}
