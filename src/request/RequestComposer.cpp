#include "request/RequestComposer.h"

#include <array>
#include <cstdint>

namespace pelmatic {

namespace {

enum class Content { Field, Space, Empty, RecordNumber };

struct RecordElement {
    const char* name;
    Content content;
    std::string InputFieldSet::*field;  // set for Content::Field only
};

constexpr const char* fixedRecordNumber = "123456";

// The record's layout as the service expects it, in order. Placeholders carry one space, except
// Urbanization, which is empty; PrivateMailBox appears twice on purpose.
constexpr std::array<RecordElement, 76> recordLayout{{
    {"Company", Content::Field, &InputFieldSet::company},
    {"Address", Content::Field, &InputFieldSet::address},
    {"Address2", Content::Field, &InputFieldSet::address2},
    {"Suite", Content::Field, &InputFieldSet::suite},
    {"PrivateMailBox", Content::Space, nullptr},
    {"City", Content::Field, &InputFieldSet::city},
    {"State", Content::Field, &InputFieldSet::state},
    {"Zip", Content::Field, &InputFieldSet::zip},
    {"Urbanization", Content::Empty, nullptr},
    {"Plus4", Content::Field, &InputFieldSet::plus4},
    {"AddressTypeString", Content::Space, nullptr},
    {"CityAbbreviation", Content::Space, nullptr},
    {"CarrierRoute", Content::Space, nullptr},
    {"DeliveryPointCode", Content::Space, nullptr},
    {"DeliveryPointCheckDigit", Content::Space, nullptr},
    {"CountyFips", Content::Space, nullptr},
    {"CountyName", Content::Space, nullptr},
    {"TimeZone", Content::Space, nullptr},
    {"TimeZoneCode", Content::Space, nullptr},
    {"Msa", Content::Space, nullptr},
    {"Pmsa", Content::Space, nullptr},
    {"AreaCodeOfZip", Content::Space, nullptr},
    {"AddressTypeCode", Content::Space, nullptr},
    {"Lacs", Content::Space, nullptr},
    {"PrivateMailBox", Content::Space, nullptr},
    {"CongressionalDistrict", Content::Space, nullptr},
    {"ParsedAddressRange", Content::Space, nullptr},
    {"ParsedPreDirection", Content::Space, nullptr},
    {"ParsedStreetName", Content::Space, nullptr},
    {"ParsedSuffix", Content::Space, nullptr},
    {"ParsedPostDirection", Content::Space, nullptr},
    {"ParsedSuiteName", Content::Space, nullptr},
    {"ParsedSuiteRange", Content::Space, nullptr},
    {"ParsedGarbage", Content::Space, nullptr},
    {"AddressErrorCode", Content::Space, nullptr},
    {"AddressErrorString", Content::Space, nullptr},
    {"AddressStatusCode", Content::Space, nullptr},
    {"AddressDatabaseDate", Content::Space, nullptr},
    {"CustRecNo", Content::RecordNumber, nullptr},
    {"Latitude", Content::Space, nullptr},
    {"Longitude", Content::Space, nullptr},
    {"CensusTract", Content::Space, nullptr},
    {"CensusBlock", Content::Space, nullptr},
    {"GeocodeErrorCode", Content::Space, nullptr},
    {"GeocodeStatusCode", Content::Space, nullptr},
    {"GeocodeDatabaseDate", Content::Space, nullptr},
    {"Phone", Content::Field, &InputFieldSet::phone},
    {"PhoneAreaCode", Content::Space, nullptr},
    {"PhonePrefix", Content::Space, nullptr},
    {"PhoneSuffix", Content::Space, nullptr},
    {"PhoneExtension", Content::Space, nullptr},
    {"PhoneCity", Content::Space, nullptr},
    {"PhoneState", Content::Space, nullptr},
    {"PhoneDistance", Content::Space, nullptr},
    {"PhoneCountyFips", Content::Space, nullptr},
    {"PhoneCountyName", Content::Space, nullptr},
    {"PhoneLatitude", Content::Space, nullptr},
    {"PhoneLongitude", Content::Space, nullptr},
    {"PhoneTimeZone", Content::Space, nullptr},
    {"PhoneTimeZoneCode", Content::Space, nullptr},
    {"PhoneMsa", Content::Space, nullptr},
    {"PhonePmsa", Content::Space, nullptr},
    {"PhoneCountry", Content::Space, nullptr},
    {"PhoneNewAreaCode", Content::Space, nullptr},
    {"PhoneErrorCode", Content::Space, nullptr},
    {"PhoneStatusCode", Content::Space, nullptr},
    {"PhoneDatabaseDate", Content::Space, nullptr},
    {"FullName", Content::Field, &InputFieldSet::fullName},
    {"FirstName", Content::Space, nullptr},
    {"MiddleName", Content::Space, nullptr},
    {"LastName", Content::Space, nullptr},
    {"NamePrefix", Content::Space, nullptr},
    {"NameSuffix", Content::Space, nullptr},
    {"Gender", Content::Space, nullptr},
    {"NameStatusCode", Content::Space, nullptr},
    {"NameDatabaseDate", Content::Space, nullptr},
}};

// Length of the well-formed UTF-8 sequence that starts at text[at], or 0 if none does
// (a stray continuation byte, an overlong form, a surrogate, a code point past U+10FFFF or a
// sequence cut short).
std::size_t sequenceLength(std::string_view text, std::size_t at, std::uint32_t& codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    std::uint32_t minimum;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF) return 0;
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
    return length;
}

bool isXmlChar(std::uint32_t c) {
    if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
    return c != 0xFFFE && c != 0xFFFF;
}

void appendElement(std::string& out, const char* name, std::string_view escapedContent) {
    out += '<';
    out += name;
    out += '>';
    out += escapedContent;
    out += "</";
    out += name;
    out += '>';
}

}  // namespace

void appendEscaped(std::string& out, std::string_view value) {
    std::size_t at = 0;
    while (at < value.size()) {
        const char c = value[at];
        switch (c) {
            case '&':
                out += "&amp;";
                ++at;
                continue;
            case '<':
                out += "&lt;";
                ++at;
                continue;
            case '>':
                out += "&gt;";
                ++at;
                continue;
            default:
                break;
        }
        std::uint32_t codePoint = 0;
        const std::size_t length = sequenceLength(value, at, codePoint);
        if (length == 0) {
            ++at;  // not UTF-8: the byte cannot be written, so it is left out
            continue;
        }
        if (isXmlChar(codePoint)) out.append(value.substr(at, length));
        at += length;
    }
}

std::string CreateSendingXML(const InputFieldSet& fields) {
    std::string document;
    document.reserve(3000);
    document += R"(<?xml version="1.0"?>)";
    document += "<RecordSet><CustomerID>";
    appendEscaped(document, fields.customerId);
    document += "</CustomerID><Record>";
    std::string escaped;
    for (const RecordElement& element : recordLayout) {
        switch (element.content) {
            case Content::Field:
                escaped.clear();
                appendEscaped(escaped, fields.*element.field);
                appendElement(document, element.name, escaped);
                break;
            case Content::Space:
                appendElement(document, element.name, " ");
                break;
            case Content::Empty:
                appendElement(document, element.name, "");
                break;
            case Content::RecordNumber:
                appendElement(document, element.name, fixedRecordNumber);
                break;
        }
    }
    document += "</Record></RecordSet>";
    return document;
}

}  // namespace pelmatic
