#pragma once

#include <string>

namespace pelmatic {

// The twelve texts the user typed, in UTF-8 exactly as typed: nothing trimmed or re-cased.
struct InputFieldSet {
    std::string endpointUrl;  // TXTHTTPADDRESS
    std::string customerId;   // TXTCUSTOMERID
    std::string phone;        // TXTPHONE
    std::string fullName;     // TXTNAME
    std::string company;      // TXTCOMPANY
    std::string address;      // TXTADDRESS
    std::string address2;     // TXTADDRESS2
    std::string suite;        // TXTSUITE
    std::string city;         // TXTCITY
    std::string state;        // TXTSTATE
    std::string zip;          // TXTZIP
    std::string plus4;        // TXTPLUS4
};

}  // namespace pelmatic
