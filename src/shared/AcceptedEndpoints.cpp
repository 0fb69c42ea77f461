#include "shared/AcceptedEndpoints.h"

#include <algorithm>
#include <stdexcept>

#include "BuiltInEndpoints.h"

namespace pelmatic {

AcceptedEndpoints AcceptedEndpoints::builtIn() {
    return AcceptedEndpoints(
        {PELMATIC_PRIMARY_ENDPOINT, PELMATIC_PRIMARY_SECURE_ENDPOINT, PELMATIC_SECONDARY_ENDPOINT});
}

std::string AcceptedEndpoints::builtInAuthorityFile() {
    // Only the sandbox configuration names one: its https endpoint is signed by the sandbox's
    // own authority, and its list holds nothing but loopback addresses.
    return PELMATIC_EXTRA_AUTHORITY_FILE;
}

AcceptedEndpoints::AcceptedEndpoints(std::vector<std::string> urls) : urls_(std::move(urls)) {
    if (urls_.empty()) throw std::invalid_argument("the list of accepted endpoints is empty");
}

bool AcceptedEndpoints::accepts(std::string_view url) const {
    return std::find(urls_.begin(), urls_.end(), url) != urls_.end();
}

}  // namespace pelmatic
