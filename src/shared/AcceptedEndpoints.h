#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelmatic {

// The endpoint URLs the exchange may post to, in the order they are compared. Acceptance is
// whole-text, case-sensitive equality: nothing is trimmed or normalised, so the contact data
// goes to exactly the addresses listed and nowhere else.
class AcceptedEndpoints {
  public:
    // The built-in list: PrimaryEndpoint, PrimarySecureEndpoint, SecondaryEndpoint, made from
    // the host names the build was configured with.
    static AcceptedEndpoints builtIn();
    // A certificate authority's PEM file that the built-in https endpoint is trusted through
    // besides the system's store: the local sandbox's in the sandbox configuration, else empty.
    static std::string builtInAuthorityFile();

    // A list of one's own, e.g. loopback URLs for tests. The first entry is the primary one.
    explicit AcceptedEndpoints(std::vector<std::string> urls);

    bool accepts(std::string_view url) const;
    // The address the endpoint box starts with and the rejection message names.
    const std::string& primary() const { return urls_.front(); }
    const std::vector<std::string>& urls() const { return urls_; }

  private:
    std::vector<std::string> urls_;
};

}  // namespace pelmatic
