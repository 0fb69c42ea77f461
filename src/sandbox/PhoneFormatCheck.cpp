/*
 * Collects the digits of a phone number and accepts it only when there are exactly ten and no
 * character other than a separator among them.
 */
#include "sandbox/PhoneFormatCheck.h"

namespace pelmatic::sandbox {

PhoneFormat checkPhoneFormat(std::string_view phone) {
    std::string digits;
    bool onlySeparators = true;
    for (const char c : phone) {
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c != ' ' && c != '\t' && c != '-' && c != '.' && c != '(' && c != ')')
            onlySeparators = false;
    }
    // Separators alone, such as "( ) -", count as no phone given.
    if (digits.empty() && onlySeparators) return {"FormatError", "1", "", "", ""};
    if (!onlySeparators || digits.size() != 10) return {"FormatError", "2", "", "", ""};
    return {"FormatOK", "0", digits.substr(0, 3), digits.substr(3, 3), digits.substr(6, 4)};
}

}  // namespace pelmatic::sandbox
