#include "presentation/ResponseFieldLookup.h"

namespace pelmatic {

std::string GetNode(const XmlDocument& document, std::string_view NodeName) {
    const XmlNode root = document.documentElement();
    if (root.isNull()) return {};
    // The last match wins, so the walk never stops early; only the match's text is built.
    XmlNode match;
    const XmlNodeList children = root.childNodes();
    const std::size_t childCount = children.length();
    for (std::size_t i = 0; i < childCount; ++i) {
        const XmlNodeList grandchildren = children.item(i).childNodes();
        const std::size_t grandchildCount = grandchildren.length();
        for (std::size_t j = 0; j < grandchildCount; ++j) {
            const XmlNode grandchild = grandchildren.item(j);
            if (grandchild.NodeName() == NodeName) match = grandchild;
        }
    }
    return match.isNull() ? std::string() : match.Text();
}

}  // namespace pelmatic
