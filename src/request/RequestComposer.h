#pragma once

#include <string>
#include <string_view>

#include "shared/InputFieldSet.h"

namespace pelmatic {

// The request for one record: one line of XML, the customer ID and the record's 76 elements.
std::string CreateSendingXML(const InputFieldSet& fields);

// Appends value as XML character data, leaving out what XML cannot carry.
void appendEscaped(std::string& out, std::string_view value);

}  // namespace pelmatic
