#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmatic {

// A POSIX shell command that posts body to url through curl, byte for byte, with these headers
// and no others of curl's own, following no redirect; no value can leave its argument. An
// empty header value removes the header, as it does for libcurl.
std::string curlCommand(std::string_view url,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        std::string_view body);

// text as one single-quoted shell word.
std::string shellQuoted(std::string_view text);

}  // namespace pelmatic
