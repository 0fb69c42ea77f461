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

// The record's 76 elements in the order the request carries them (read only), and the fixed
// record number of CustRecNo.
std::span<const RecordElement> recordLayout();
std::string_view fixedRecordNumber();

// The request document for one record: one line of XML with the customer ID and the record's
// 76 elements in their fixed order. Uses every field but the endpoint URL.
std::string CreateSendingXML(const InputFieldSet& fields);

// A value as XML character data: "&", "<", ">" become entity references, and characters that
// XML 1.0 cannot carry at all (C0 controls other than tab, line feed and carriage return,
// U+FFFE, U+FFFF, and bytes that are not valid UTF-8) are left out.
void appendEscaped(std::string& out, std::string_view value);

}  // namespace pelmatic
