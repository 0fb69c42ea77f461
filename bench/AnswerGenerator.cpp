#include "AnswerGenerator.h"

#include <pugixml.hpp>

#include <stdexcept>
#include <string_view>

#include "request/RequestComposer.h"

namespace pelmatic::bench {

namespace {

constexpr std::size_t emptyElementsPerRecord = 6;

// A value for element `name` of record `record`. Mostly the short codes the service returns;
// names, streets and places are longer. Empty for the six elements an ordinary answer leaves
// blank, so that a record holds 70 texts.
void appendValue(std::string& out, std::string_view name, std::size_t record, std::size_t column) {
    static constexpr std::string_view blank[] = {"Address2", "Suite", "PrivateMailBox",
                                                 "Urbanization", "PhoneExtension"};
    for (const std::string_view b : blank)
        if (name == b) return;
    const std::string n = std::to_string(record);
    if (name == "Company") {
        out += "Acme Widgets ";
        out += n;
    } else if (name == "Address") {
        out += n;
        out += " Main St";
    } else if (name == "City" || name == "PhoneCity") {
        out += "Springfield";
    } else if (name == "State" || name == "PhoneState") {
        out += "IL";
    } else if (name == "Zip") {
        out += "627";
        out += std::to_string(record % 100);
    } else if (name == "FullName") {
        out += "Jane Q Public";
    } else if (name == "Phone") {
        out += "2175550";
        out += std::to_string(100 + record % 900);
    } else if (name.find("Date") != std::string_view::npos) {
        out += "20240131";
    } else if (name.find("Latitude") != std::string_view::npos) {
        out += "39.78";
    } else if (name.find("Longitude") != std::string_view::npos) {
        out += "-89.65";
    } else {
        // Status and error codes, FIPS numbers and flags: one to three characters.
        out += std::to_string((record * 7 + column * 13) % 200);
    }
}

}  // namespace

const std::vector<std::string>& recordElementNames() {
    // Read back from a composed request, so that the answer follows the request's layout.
    static const std::vector<std::string> names = [] {
        const std::string request = CreateSendingXML(InputFieldSet{});
        pugi::xml_document doc;
        if (!doc.load_buffer(request.data(), request.size()))
            throw std::runtime_error("the composed request does not parse");
        std::vector<std::string> result;
        for (const pugi::xml_node element : doc.child("RecordSet").child("Record").children())
            result.emplace_back(element.name());
        if (result.size() != 76) throw std::runtime_error("the record does not have 76 elements");
        return result;
    }();
    return names;
}

std::string makeAnswer(std::size_t records) {
    const std::vector<std::string>& names = recordElementNames();
    std::string out;
    out.reserve(64 + records * 2600);
    out += "<?xml version=\"1.0\"?><RecordSet>";
    for (std::size_t r = 0; r < records; ++r) {
        out += "<Record>";
        for (std::size_t c = 0; c < names.size(); ++c) {
            out += '<';
            out += names[c];
            out += '>';
            appendValue(out, names[c], r, c);
            out += "</";
            out += names[c];
            out += '>';
        }
        out += "</Record>";
    }
    out += "</RecordSet>";
    return out;
}

std::size_t expectedTreeNodes(std::size_t records) {
    const std::size_t perRecord = 1 + 76 + (76 - emptyElementsPerRecord);
    return 1 + records * perRecord;
}

}  // namespace pelmatic::bench
