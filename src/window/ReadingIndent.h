#pragma once

#include <optional>

#include <QString>

namespace pelmatic {

// xml laid out one element a line, indented by depth, for reading only; nullopt when it is not
// well-formed. A document cut short is indented as far as it goes.
std::optional<QString> indentedForReading(const QString& xml);

}  // namespace pelmatic
