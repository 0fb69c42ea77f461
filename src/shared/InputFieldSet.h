#pragma once

#include <string>

namespace pelmatic {

// The twelve texts the user types, each exactly as typed (UTF-8, never trimmed or re-cased).
// The request carries all but the endpoint URL; the exchange uses only the endpoint URL.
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
