#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace pelmatic {

// The HTTP component's own bounds, so that no dead or hostile service can hold the program.
// libcurl keeps each of them; tests shorten them.
struct HttpOptions {
    // Until the connection, TLS included, is up.
    std::chrono::milliseconds connectTimeout{30'000};
    // A transfer slower than one byte a second for this long is abandoned. Every byte
    // received counts, headers and framing included. libcurl counts in whole seconds.
    std::chrono::seconds stallTimeout{60};
    // The whole exchange, however steadily bytes trickle in.
    std::chrono::milliseconds transferTimeout{600'000};
    // The answer's body; an announced size over it is refused before the body, a chunked one
    // as it arrives.
    std::size_t maxResponseBytes = std::size_t{512} << 20;
    // The answer's header block.
    std::size_t maxHeaderBytes = std::size_t{1} << 20;
    // Extra certificate authorities to trust (a PEM file). Empty: the system's store only.
    // Set by tests and by the sandbox configuration's window, never by a build with real hosts.
    std::string caBundlePath;
};

}  // namespace pelmatic
