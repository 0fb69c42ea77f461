#include "shared/AcceptedEndpoints.h"

#include <algorithm>
#include <stdexcept>

#include "BuiltInEndpoints.h"

namespace pelmatic {

AcceptedEndpoints AcceptedEndpoints::builtIn() {
    const std::string primary = PELMATIC_PRIMARY_HOST;
    const std::string secondary = PELMATIC_SECONDARY_HOST;
    return AcceptedEndpoints({"http://" + primary + "/xml.asp", "https://" + primary + "/xml.asp",
                              "http://" + secondary + "/xml.asp"});
}

AcceptedEndpoints::AcceptedEndpoints(std::vector<std::string> urls) : urls_(std::move(urls)) {
    if (urls_.empty()) throw std::invalid_argument("the list of accepted endpoints is empty");
}

bool AcceptedEndpoints::accepts(std::string_view url) const {
    return std::find(urls_.begin(), urls_.end(), url) != urls_.end();
}

}  // namespace pelmatic
