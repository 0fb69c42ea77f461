/*
 * Turns a posted request body into an HTTP status and an XML document. readRequest parses the
 * body; a problem becomes a 400 error document, otherwise the values move into a RecordValues,
 * fillResults writes the outcome of the format checks over the result fields, and composeAnswer
 * prints the whole record. Values carry no names of their own: they are matched to elements by
 * their position in recordLayout(), so the vector must keep the layout's order and length.
 */
#include "sandbox/SandboxAnswer.h"

#include <unordered_map>
#include <vector>

#include "request/RequestComposer.h"
#include "sandbox/AddressFormatCheck.h"
#include "sandbox/FullNameSplit.h"
#include "sandbox/PhoneFormatCheck.h"
#include "sandbox/RequestReader.h"

namespace pelmatic::sandbox {

namespace {

constexpr std::string_view declaration = R"(<?xml version="1.0" encoding="utf-8"?>)";

// The record's values by element name. Names that occur twice (PrivateMailBox) are never
// result fields, so the first match is the one.
class RecordValues {
  public:
    explicit RecordValues(std::vector<std::string> values) : values_(std::move(values)) {}

    const std::string& operator[](std::string_view name) const { return values_[indexOf(name)]; }
    void set(std::string_view name, std::string value) {
        values_[indexOf(name)] = std::move(value);
    }
    const std::vector<std::string>& all() const { return values_; }

  private:
    // Made once: the answer looks up some thirty names a request.
    static std::size_t indexOf(std::string_view name) {
        // The keys are views of the layout's names, so those names must outlive this map. emplace
        // keeps the first index when a name repeats. A function-local static is initialised once
        // even when several threads arrive together.
        static const std::unordered_map<std::string_view, std::size_t> indexes = [] {
            std::unordered_map<std::string_view, std::size_t> byName;
            const auto layout = recordLayout();
            for (std::size_t i = 0; i < layout.size(); ++i) byName.emplace(layout[i].name, i);
            return byName;
        }();
        // at() throws std::out_of_range for a name the layout lacks, so a misspelt field name
        // cannot read or write a wrong element.
        return indexes.at(name);
    }
    std::vector<std::string> values_;
};

void fillResults(RecordValues& record, std::string_view databaseDate) {
    const AddressFormat address =
        checkAddressFormat(record["City"], record["State"], record["Zip"], record["Plus4"]);
    record.set("AddressStatusCode", address.statusCode);
    record.set("AddressErrorCode", address.errorCode);
    record.set("AddressErrorString",
               std::string(notVerifiedNotice) + " " +
                   (address.problems.empty() ? std::string("The address formats are correct.")
                                             : "Address: " + address.problems + "."));

    // On a format error the three parts come back empty and are stored that way; composeAnswer
    // decides how an empty field is printed.
    PhoneFormat phone = checkPhoneFormat(record["Phone"]);
    record.set("PhoneStatusCode", std::move(phone.statusCode));
    record.set("PhoneErrorCode", std::move(phone.errorCode));
    record.set("PhoneAreaCode", std::move(phone.areaCode));
    record.set("PhonePrefix", std::move(phone.prefix));
    record.set("PhoneSuffix", std::move(phone.suffix));

    NameParts name = splitFullName(record["FullName"]);
    record.set("NamePrefix", std::move(name.prefix));
    record.set("FirstName", std::move(name.first));
    record.set("MiddleName", std::move(name.middle));
    record.set("LastName", std::move(name.last));
    record.set("NameSuffix", std::move(name.suffix));
    record.set("Gender", std::move(name.gender));
    record.set("NameStatusCode", std::move(name.statusCode));

    for (const char* date :
         {"AddressDatabaseDate", "GeocodeDatabaseDate", "PhoneDatabaseDate", "NameDatabaseDate"})
        record.set(date, std::string(databaseDate));
}

// Only the value is escaped. The name goes out as it stands, so it must already be a valid element
// name.
void appendElement(std::string& out, std::string_view name, std::string_view value) {
    out += '<';
    out += name;
    out += '>';
    appendEscaped(out, value);
    out += "</";
    out += name;
    out += '>';
}

std::string composeAnswer(const SandboxRequest& request, const RecordValues& record) {
    const auto layout = recordLayout();
    std::string out;
    out.reserve(4096);
    out += declaration;
    out += "<RecordSet>";
    appendElement(out, "CustomerID", request.customerId);
    out += "<Record>";
    for (std::size_t i = 0; i < layout.size(); ++i) {
        // Indexing without a check relies on readRequest, which refuses a record with fewer or
        // more elements than the layout.
        const std::string& value = record.all()[i];
        // A result field left unfilled carries the request's placeholder: one space.
        const bool placeholder = layout[i].content == RecordContent::Space && value.empty();
        appendElement(out, layout[i].name, placeholder ? std::string_view(" ") : value);
    }
    out += "</Record></RecordSet>";
    return out;
}

}  // namespace

std::string errorDocument(std::string_view code, std::string_view message) {
    std::string out(declaration);
    out += "<Error>";
    appendElement(out, "Code", code);
    appendElement(out, "Message", message);
    out += "</Error>";
    return out;
}

SandboxReply answerVerification(std::string_view body, std::string_view databaseDate) {
    auto read = readRequest(body);
    if (const auto* problem = std::get_if<RequestProblem>(&read))
        return {400, errorDocument(problem->code, problem->message)};
    auto& request = std::get<SandboxRequest>(read);
    // Placeholders come in as one space, which reads back as nothing: they are the service's to
    // fill, so what a client put there is not echoed.
    const auto layout = recordLayout();
    // This must come before fillResults, whose results would otherwise be wiped. A field no check
    // fills then stays empty and is printed as one space.
    for (std::size_t i = 0; i < layout.size(); ++i)
        if (layout[i].content == RecordContent::Space) request.values[i].clear();
    // Only the values are moved out; request keeps its customerId, which composeAnswer still
    // needs.
    RecordValues record(std::move(request.values));
    fillResults(record, databaseDate);
    return {200, composeAnswer(request, record)};
}

}  // namespace pelmatic::sandbox
