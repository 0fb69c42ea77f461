#include "AnswerOutput.h"

#include <string_view>
#include <unordered_map>

#include "JsonText.h"
#include "text/EncodingLabel.h"

namespace pelmatic::cli {

namespace {

void appendNode(std::string& out, const TreeView& tree, TreeView::NodeIndex node, int depth) {
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    const std::string_view label = tree.Text(node);
    out += indent;
    for (const char c : label) {
        out += c;
        if (c == '\n') out += indent;
    }
    out += '\n';
    for (std::size_t row = 0; row < tree.childCount(node); ++row)
        appendNode(out, tree, tree.child(node, row), depth + 1);
}

// Calls visit(name, node) for every element grandchild of the root, in document order.
template <typename Visit>
void forEachGrandchildElement(const XmlDocument& answer, Visit visit) {
    const XmlNode root = answer.documentElement();
    if (!root) return;
    const XmlNodeList children = root.childNodes();
    for (std::size_t i = 0; XmlNode child = children.item(i); ++i) {
        const XmlNodeList grandchildren = child.childNodes();
        for (std::size_t j = 0; XmlNode grandchild = grandchildren.item(j); ++j) {
            const std::string_view name = grandchild.NodeName();
            // Text, CDATA sections and comments are not fields of a record.
            if (name.empty() || name.front() == '#') continue;
            visit(name, grandchild);
        }
    }
}

}  // namespace

std::string treeText(const TreeView& tree) {
    std::string out;
    // The tree is at most four levels deep, so the recursion is bounded.
    for (std::size_t row = 0; row < tree.childCount(0); ++row)
        appendNode(out, tree, tree.child(0, row), 0);
    return out;
}

std::string recordJson(const XmlDocument& answer) {
    std::vector<std::string_view> order;
    std::unordered_map<std::string_view, std::string> values;
    forEachGrandchildElement(answer, [&](std::string_view name, const XmlNode& node) {
        auto [place, added] = values.try_emplace(name);
        if (added) order.push_back(name);
        place->second = node.Text();
    });
    std::string out = "{";
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i) out += ',';
        out += "\n  ";
        appendJsonString(out, order[i]);
        out += ": ";
        appendJsonString(out, values[order[i]]);
    }
    out += order.empty() ? "}\n" : "\n}\n";
    return out;
}

std::string declaredAsUtf8(std::string text) {
    // The declaration as the decoder read it. In a well-formed one the name stands right
    // between its quotes, which are written anew with it; a text that is not XML (shown all
    // the same) may pad the name, and only the name is replaced there.
    const auto named = declaredEncoding(text);
    if (!named) return text;
    const std::size_t at = named->offset, end = at + named->name.size();
    const bool quoted = at > 0 && end < text.size() &&
                        (text[at - 1] == '"' || text[at - 1] == '\'') && text[end] == text[at - 1];
    if (quoted)
        text.replace(at - 1, end + 1 - (at - 1), "\"UTF-8\"");
    else
        text.replace(at, end - at, "UTF-8");
    return text;
}

}  // namespace pelmatic::cli
