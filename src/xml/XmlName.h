#pragma once

#include <cstddef>
#include <cstdint>

// The characters XML 1.0 (fifth edition) lets a name begin with and continue with.
namespace pelmatic::xmlname {

bool isNameStartChar(std::uint32_t cp);
bool isNameChar(std::uint32_t cp);

// The length in bytes of the name that starts at p (UTF-8), or 0 when no name starts there.
std::size_t nameLength(const unsigned char* p, const unsigned char* end);

}  // namespace pelmatic::xmlname
