#pragma once

#include <string>
#include <string_view>

namespace pelmatic::sandbox {

// The result fields of the address check. Nothing is looked up: only the formats are checked.
struct AddressFormat {
    std::string statusCode;  // "FormatOK" or "FormatError"
    std::string errorCode;   // "0", else the first failing check's number (1 to 4)
    std::string problems;    // each failing check's sentence, "; " between them; empty when none
};

// Checks, in this order and each after trimming surrounding spaces: 1 the city is present,
// 2 the state is two letters A-Z (either case), 3 the ZIP is five digits, 4 the ZIP+4 is empty
// or four digits.
AddressFormat checkAddressFormat(std::string_view city, std::string_view state,
                                 std::string_view zip, std::string_view plus4);

// value without the spaces and tabs around it.
std::string_view trimmed(std::string_view value);

}  // namespace pelmatic::sandbox
