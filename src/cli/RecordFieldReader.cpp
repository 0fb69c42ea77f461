#include "RecordFieldReader.h"

namespace pelmatic::cli {

namespace {
constexpr std::size_t none = std::size_t(-1);
}

RecordFieldReader::RecordFieldReader(std::vector<std::string> names)
    : names_(std::move(names)), built_(names_.size()) {
    for (std::size_t i = 0; i < names_.size(); ++i) columns_.emplace(names_[i], i);
}

// An answer of the service's layout has its elements in the names' order, so the name after
// the last one found is tried first and the hash is needed only where the order differs.
std::size_t RecordFieldReader::columnOf(std::string_view name, std::size_t expected) const {
    if (expected < names_.size() && names_[expected] == name) return expected;
    const auto found = columns_.find(name);
    return found == columns_.end() ? none : found->second;
}

void RecordFieldReader::read(const XmlDocument& answer, std::vector<std::string_view>& fields) {
    fields.assign(names_.size(), {});
    const XmlNode root = answer.documentElement();
    if (!root) return;
    const XmlNodeList children = root.childNodes();
    for (std::size_t i = 0; XmlNode child = children.item(i); ++i) {
        const XmlNodeList grandchildren = child.childNodes();
        std::size_t expected = 0;
        for (std::size_t j = 0; XmlNode grandchild = grandchildren.item(j); ++j) {
            const std::string_view name = grandchild.NodeName();
            // Text, CDATA sections and comments are not fields of a record.
            if (name.empty() || name.front() == '#') continue;
            const std::size_t column = columnOf(name, expected);
            if (column == none) continue;
            expected = column + 1;
            fields[column] = grandchild.textView(built_[column]);
        }
    }
}

}  // namespace pelmatic::cli
