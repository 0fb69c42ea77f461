#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmatic {

// A POSIX shell command that posts body to url through curl, byte for byte, with these headers
// and no others of curl's own, following no redirect, trusting the system's authorities or the
// given file's; no value can leave its argument. An empty header value removes the header.
std::string curlCommand(std::string_view url,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        std::string_view body, std::string_view authorityFile = {});

// text as one single-quoted shell word.
std::string shellQuoted(std::string_view text);

}  // namespace pelmatic
