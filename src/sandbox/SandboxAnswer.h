#pragma once

#include <string>
#include <string_view>

namespace pelmatic::sandbox {

// The text every answer carries in AddressErrorString, before the address check's own words.
inline constexpr std::string_view notVerifiedNotice =
    "Sandbox answer: formats checked only, nothing verified against real data.";

// An HTTP status and the XML document that goes with it.
struct SandboxReply {
    int status = 200;
    std::string body;
};

// The answer to one request body posted to /xml.asp: 200 and a RecordSet with the customer ID
// and the record's 76 elements in layout order, the typed fields echoed and the result fields
// filled by the format checks; or 400 and an error document saying what is wrong with the
// request. databaseDate fills the four database dates.
SandboxReply answerVerification(std::string_view body, std::string_view databaseDate);

// <Error><Code>code</Code><Message>message</Message></Error>, the body of every refusal.
std::string errorDocument(std::string_view code, std::string_view message);

}  // namespace pelmatic::sandbox
