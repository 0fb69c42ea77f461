#include "request/RequestComposer.h"

#include "text/Utf8.h"

#include <array>
#include <cstdint>
#include <vector>

namespace pelmatic {

namespace {

using Content = RecordContent;

constexpr const char* recordNumber = "123456";

// The record's layout as the service expects it, in order. Placeholders carry one space, except
// Urbanization, which is empty; PrivateMailBox appears twice on purpose.
constexpr std::array<RecordElement, 76> layout{{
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

void appendElement(std::string& out, const char* name, std::string_view content) {
    out += '<';
    out += name;
    out += '>';
    out += content;
    out += "</";
    out += name;
    out += '>';
}

// The request is the same text for every record but for its fields: that text is written out
// once, in the pieces between the fields, and a request is those pieces with each field
// escaped between them.
struct RequestTemplate {
    struct Piece {
        std::string before;  // the fixed text ahead of the field
        std::string InputFieldSet::*field;
    };
    std::vector<Piece> pieces;  // the customer ID first, then the record's fields in order
    std::string tail;           // after the last field
    std::size_t fixedBytes = 0;

    RequestTemplate() {
        std::string text = R"(<?xml version="1.0"?><RecordSet><CustomerID>)";
        pieces.push_back({std::move(text), &InputFieldSet::customerId});
        text = "</CustomerID><Record>";
        for (const RecordElement& element : layout) {
            switch (element.content) {
                case Content::Field:
                    text += '<';
                    text += element.name;
                    text += '>';
                    pieces.push_back({std::move(text), element.field});
                    text = "</";
                    text += element.name;
                    text += '>';
                    break;
                case Content::Space:
                    appendElement(text, element.name, " ");
                    break;
                case Content::Empty:
                    appendElement(text, element.name, "");
                    break;
                case Content::RecordNumber:
                    appendElement(text, element.name, recordNumber);
                    break;
            }
        }
        tail = text + "</Record></RecordSet>";
        fixedBytes = tail.size();
        for (const Piece& piece : pieces) fixedBytes += piece.before.size();
    }
};

const RequestTemplate& requestTemplate() {
    static const RequestTemplate made;
    return made;
}

// Whether a byte can go into character data as it is: printable ASCII but the three that
// markup gives meaning to.
bool isPlainAscii(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>';
}

}  // namespace

std::span<const RecordElement> recordLayout() { return layout; }

std::string_view fixedRecordNumber() { return recordNumber; }

// "&", "<" and ">" become entity references. What XML 1.0 cannot carry at all (C0 controls but
// tab, line feed and carriage return; U+FFFE, U+FFFF; bytes that are not UTF-8) is left out
// rather than refused, so that every request the composer makes is well-formed and reads back
// as the typed values less those characters.
void appendEscaped(std::string& out, std::string_view value) {
    std::size_t at = 0;
    while (at < value.size()) {
        // Runs of plain text go in whole; a field is nearly always one run.
        std::size_t plain = at;
        while (plain < value.size() && isPlainAscii(static_cast<unsigned char>(value[plain])))
            ++plain;
        if (plain > at) {
            out.append(value.substr(at, plain - at));
            at = plain;
            if (at == value.size()) break;
        }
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
        const auto* p = reinterpret_cast<const unsigned char*>(value.data()) + at;
        const auto* end = reinterpret_cast<const unsigned char*>(value.data()) + value.size();
        const int length = static_cast<unsigned char>(c) < 0x80 ? 1 : utf8::sequenceLength(p, end);
        if (length < 0) {
            // Not UTF-8: no XML text can hold these bytes.
            at += static_cast<std::size_t>(-length);
            continue;
        }
        if (utf8::isXmlChar(utf8::codePoint(p, length)))
            out.append(value.substr(at, static_cast<std::size_t>(length)));
        at += static_cast<std::size_t>(length);
    }
}

// Every field but the endpoint URL goes in: the URL says where the request goes, not what it
// says. The record's placeholders and its fixed record number come from the layout above.
std::string CreateSendingXML(const InputFieldSet& fields) {
    const RequestTemplate& shape = requestTemplate();
    std::size_t fieldBytes = 0;
    for (const RequestTemplate::Piece& piece : shape.pieces)
        fieldBytes += (fields.*piece.field).size();
    std::string document;
    // Escaping at most quintuples a byte ("&amp;"); the usual field needs no more than itself.
    document.reserve(shape.fixedBytes + fieldBytes + 64);
    for (const RequestTemplate::Piece& piece : shape.pieces) {
        document += piece.before;
        appendEscaped(document, fields.*piece.field);
    }
    document += shape.tail;
    return document;
}

}  // namespace pelmatic
