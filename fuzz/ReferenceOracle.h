#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace pelmatic::fuzz {

// The offset of the first '&' from rootStart on that stands in content or an attribute value
// and does not begin a predefined entity or a character reference to an allowed character.
// A plain byte-by-byte reading of the markup, slow and obvious, to hold the real check to.
std::optional<std::size_t> firstBadReference(std::string_view text, std::size_t rootStart);

}  // namespace pelmatic::fuzz
