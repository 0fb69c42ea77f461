// pelmatic-verify: the verification from the command line, over the same core as the window.
#include "VerifierEnvironment.h"

int main(int argc, char** argv) {
    // The built-in list and nothing else: the installed program has no way to post elsewhere.
    return pelmatic::cli::runVerifier(
        argc, argv, pelmatic::cli::VerifierEnvironment{pelmatic::AcceptedEndpoints::builtIn()});
}
