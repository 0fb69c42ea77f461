// Any eleven typed values compose to a request that the exchange's well-formedness gate takes,
// and that an XML parser reads back, whitespace and all, as the same eleven values less what
// XML cannot carry.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <string>

#include <pugixml.hpp>

#include "FuzzChecks.h"
#include "request/RequestComposer.h"
#include "xml/XmlDocument.h"

using pelmatic::InputFieldSet;
using pelmatic::fuzz::asReadBack;
using pelmatic::fuzz::require;

namespace {

struct Field {
    std::string InputFieldSet::*member;
    const char* element;  // under <Record>, or nullptr for the customer ID
};

constexpr std::array<Field, 11> fields{{
    {&InputFieldSet::customerId, nullptr},
    {&InputFieldSet::company, "Company"},
    {&InputFieldSet::address, "Address"},
    {&InputFieldSet::address2, "Address2"},
    {&InputFieldSet::suite, "Suite"},
    {&InputFieldSet::city, "City"},
    {&InputFieldSet::state, "State"},
    {&InputFieldSet::zip, "Zip"},
    {&InputFieldSet::plus4, "Plus4"},
    {&InputFieldSet::phone, "Phone"},
    {&InputFieldSet::fullName, "FullName"},
}};

// Whitespace-only text must survive here: a value of spaces is a value.
constexpr unsigned readBackOptions =
    pugi::parse_escapes | pugi::parse_eol | pugi::parse_ws_pcdata | pugi::parse_cdata;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    InputFieldSet typed;
    typed.endpointUrl = "http://127.0.0.1/xml.asp";
    for (const Field& field : fields) typed.*field.member = input.ConsumeRandomLengthString();

    const std::string request = pelmatic::CreateSendingXML(typed);

    pelmatic::XmlDocument gate;
    require(gate.loadXML(request), "every composed request passes loadXML");
    require(gate.documentElement().NodeName() == "RecordSet", "the root is RecordSet");

    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(request.data(), request.size(), readBackOptions, pugi::encoding_utf8);
    require(bool(parsed), "every composed request parses");
    const pugi::xml_node recordSet = document.child("RecordSet");
    const pugi::xml_node record = recordSet.child("Record");
    require(bool(record), "the request has its record");
    std::size_t elements = 0;
    for (pugi::xml_node child = record.first_child(); child; child = child.next_sibling())
        ++elements;
    require(elements == 76, "the record holds 76 elements");

    for (const Field& field : fields) {
        const pugi::xml_node element =
            field.element ? record.child(field.element) : recordSet.child("CustomerID");
        require(bool(element), "each value has its element");
        require(!element.first_child() || element.first_child() == element.last_child(),
                "a value is one text node");
        require(element.child_value() == asReadBack(typed.*field.member),
                "each value reads back as typed, less what XML cannot carry");
    }
    return 0;
}
