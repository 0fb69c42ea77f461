#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pelmatic::sandbox {

// A request document the sandbox accepted: the customer ID and the texts of the record's 76
// elements in layout order.
struct SandboxRequest {
    std::string customerId;
    std::vector<std::string> values;
};

// Why a request was refused, for the 400 answer: a short code and a sentence.
struct RequestProblem {
    std::string code;  // "NotWellFormed" or "NotTheRecordLayout"
    std::string message;
};

// Reads body as the request document of the service's layout: well-formed XML whose root
// RecordSet holds CustomerID and then Record, and Record the 76 elements of the layout, in
// order, each holding text only.
std::variant<SandboxRequest, RequestProblem> readRequest(std::string_view body);

}  // namespace pelmatic::sandbox
