#include "tree/ResponseFieldLookup.h"

namespace pelmatic {

std::string GetNode(const XmlDocument& document, std::string_view NodeName) {
    const XmlNode root = document.documentElement();
    if (root.isNull()) return {};
    // The last match wins, so the walk never stops early; only the match's text is built.
    XmlNode match;
    // Each list is walked until it runs out rather than counted first: the document does not
    // change during the walk, so that is the same count, at half the steps.
    const XmlNodeList children = root.childNodes();
    for (std::size_t i = 0;; ++i) {
        const XmlNode child = children.item(i);
        if (child.isNull()) break;
        const XmlNodeList grandchildren = child.childNodes();
        for (std::size_t j = 0;; ++j) {
            const XmlNode grandchild = grandchildren.item(j);
            if (grandchild.isNull()) break;
            if (grandchild.hasName(NodeName)) match = grandchild;
        }
    }
    return match.isNull() ? std::string() : match.Text();
}

}  // namespace pelmatic
