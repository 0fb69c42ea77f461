#include "BatchColumns.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "request/RequestComposer.h"
#include "text/AsciiCase.h"
#include "xml/XmlDocument.h"

namespace pelmatic::cli {

namespace {

struct KnownColumn {
    const char* name;
    std::string InputFieldSet::*field;
};

// The record's element names for the typed fields, and the customer ID's.
const std::array<KnownColumn, 11>& knownColumns() {
    static const std::array<KnownColumn, 11> columns{{
        {"CustomerID", &InputFieldSet::customerId},
        {"Phone", &InputFieldSet::phone},
        {"FullName", &InputFieldSet::fullName},
        {"Company", &InputFieldSet::company},
        {"Address", &InputFieldSet::address},
        {"Address2", &InputFieldSet::address2},
        {"Suite", &InputFieldSet::suite},
        {"City", &InputFieldSet::city},
        {"State", &InputFieldSet::state},
        {"Zip", &InputFieldSet::zip},
        {"Plus4", &InputFieldSet::plus4},
    }};
    return columns;
}

// Read from a composed request rather than copied, so the columns follow the layout the
// composer writes.
std::vector<std::string> layoutNames() {
    XmlDocument request;
    if (!request.loadXML(CreateSendingXML(InputFieldSet{})))
        throw std::logic_error("the composed request does not parse");
    std::vector<std::string> names;
    const XmlNodeList sections = request.documentElement().childNodes();
    for (std::size_t i = 0; XmlNode section = sections.item(i); ++i) {
        if (section.NodeName() != "Record") continue;
        const XmlNodeList elements = section.childNodes();
        for (std::size_t j = 0; XmlNode element = elements.item(j); ++j) {
            const std::string name(element.NodeName());
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
    }
    return names;
}

// A header's name without what a hand-made file may put around it: spaces or tabs (after a
// comma, before one), and a byte order mark left over from files put together.
std::string_view bareName(std::string_view name) {
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    for (;;) {
        if (name.starts_with(mark))
            name.remove_prefix(mark.size());
        else if (name.starts_with(' ') || name.starts_with('\t'))
            name.remove_prefix(1);
        else if (name.ends_with(' ') || name.ends_with('\t'))
            name.remove_suffix(1);
        else
            return name;
    }
}

}  // namespace

const std::vector<std::string>& BatchColumns::knownNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const KnownColumn& column : knownColumns()) list.emplace_back(column.name);
        return list;
    }();
    return names;
}

const std::vector<std::string>& BatchColumns::answerNames() {
    static const std::vector<std::string> names = layoutNames();
    return names;
}

BatchColumns::BatchColumns(std::vector<std::string> inputHeader)
    : inputHeader_(std::move(inputHeader)), columnOfKnown_(knownColumns().size()) {
    bool anyKnown = false;
    for (std::size_t column = 0; column < inputHeader_.size(); ++column) {
        for (std::size_t k = 0; k < knownColumns().size(); ++k) {
            const std::string_view known = knownColumns()[k].name;
            const std::string& name = inputHeader_[column];
            if (name != known) {
                // A column meant as a field but spelled otherwise would send the field empty.
                const std::string_view bare = bareName(name);
                if (ascii::equalsIgnoringCase(bare, known))
                    throw std::invalid_argument(
                        "the header's column \"" + name + "\" is the record's " +
                        std::string(known) +
                        (bare.size() == name.size()
                             ? " but for case"
                             : " but for the spaces or byte order mark around it") +
                        ": name it " + std::string(known));
                continue;
            }
            if (columnOfKnown_[k])
                throw std::invalid_argument("the header names the column " + inputHeader_[column] +
                                            " twice");
            columnOfKnown_[k] = column;
            anyKnown = true;
        }
    }
    if (!anyKnown) {
        std::string names;
        for (const std::string& name : knownNames()) names += " " + name;
        throw std::invalid_argument(
            "the header names none of the record's columns; its first line must name some of"
            " them, spelled exactly:" +
            names);
    }
}

std::vector<std::string> BatchColumns::outputHeader() const {
    std::vector<std::string> header = inputHeader_;
    // A column of the answer's, or the outcome or the message, whose name an input column
    // already bears is named "answer." before it (again, until no input column bears it).
    const auto distinct = [&](std::string name) {
        while (std::find(inputHeader_.begin(), inputHeader_.end(), name) != inputHeader_.end())
            name = "answer." + name;
        return name;
    };
    for (const std::string& name : answerNames()) header.push_back(distinct(name));
    header.push_back(distinct("outcome"));
    header.push_back(distinct("message"));
    return header;
}

InputFieldSet BatchColumns::record(const std::vector<std::string>& row) const {
    InputFieldSet fields;
    for (std::size_t k = 0; k < knownColumns().size(); ++k)
        if (columnOfKnown_[k]) fields.*(knownColumns()[k].field) = row[*columnOfKnown_[k]];
    return fields;
}

}  // namespace pelmatic::cli
