#pragma once

#include <string>
#include <string_view>

namespace pelmatic::sandbox {

// The result fields of the phone check: the number split into its three parts when it is ten
// digits, else an error code and the parts left empty.
struct PhoneFormat {
    std::string statusCode;  // "FormatOK" or "FormatError"
    std::string errorCode;   // "0"; "1" no phone given; "2" not ten digits
    std::string areaCode;    // digits 1-3
    std::string prefix;      // digits 4-6
    std::string suffix;      // digits 7-10
};

// Ten digits, which spaces, hyphens, dots and parentheses may separate; any other character
// makes it not a phone number of this form.
PhoneFormat checkPhoneFormat(std::string_view phone);

}  // namespace pelmatic::sandbox
