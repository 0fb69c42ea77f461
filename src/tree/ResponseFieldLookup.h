#pragma once

#include <string>
#include <string_view>

#include "xml/XmlDocument.h"

namespace pelmatic {

// The text of the last grandchild of the root element whose name equals NodeName exactly;
// the empty text when none does or when the document has no root element.
std::string GetNode(const XmlDocument& document, std::string_view NodeName);

}  // namespace pelmatic
