#pragma once

#include <cstddef>
#include <string_view>

namespace pelmatic::bench {

// The two conformant parsers bare, each with a start-element handler only and the options the
// core needs (libxml2: no network, no limits on sizes; expat as it comes): what the choice of
// the parser was measured by. Each returns the elements it saw, or 0 when it refused the text.
std::size_t libxml2ElementCount(std::string_view text);
std::size_t expatElementCount(std::string_view text);

}  // namespace pelmatic::bench
