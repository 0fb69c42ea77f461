#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shared/InputFieldSet.h"

namespace pelmatic {

// What one record element of the request carries.
enum class RecordContent { Field, Space, Empty, RecordNumber };

// One element of the record's layout: its name, its content and, for a field, the member of
// InputFieldSet it carries.
struct RecordElement {
    const char* name;
    RecordContent content;
    std::string InputFieldSet::*field;  // set for RecordContent::Field only
};

// The record's 76 elements in the order the request carries them, and CustRecNo's fixed number.
std::span<const RecordElement> recordLayout();
std::string_view fixedRecordNumber();

// The request for one record: one line of XML, the customer ID and the record's 76 elements.
std::string CreateSendingXML(const InputFieldSet& fields);

// Appends value as XML character data, leaving out what XML cannot carry.
void appendEscaped(std::string& out, std::string_view value);

}  // namespace pelmatic
