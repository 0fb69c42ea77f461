#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xml/XmlDocument.h"

namespace pelmatic::cli {

// Reads the answer's value for each of a fixed list of element names: the text of the last
// element grandchild of the root bearing the name, as the field lookup gives it, for all the
// names in one walk of the document.
class RecordFieldReader {
  public:
    explicit RecordFieldReader(std::vector<std::string> names);

    // Fills fields (one per name, in the names' order) with views into the answer, or into
    // this reader for a value made of several pieces: valid while both are left alone.
    void read(const XmlDocument& answer, std::vector<std::string_view>& fields);

  private:
    std::size_t columnOf(std::string_view name, std::size_t expected) const;

    std::vector<std::string> names_;
    std::unordered_map<std::string_view, std::size_t> columns_;
    std::vector<std::string> built_;  // a column's value when it had to be put together
};

}  // namespace pelmatic::cli
