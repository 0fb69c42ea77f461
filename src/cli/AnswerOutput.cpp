#include "AnswerOutput.h"

#include <string_view>
#include <unordered_map>

#include "JsonText.h"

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
    // The declaration is the very first thing of a document: "<?xml" and a space, up to "?>";
    // the answer parsed, so it is well-formed and its encoding, if named, is
    // encoding = "NAME" or 'NAME' after a space.
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    if (text.size() < 6 || !text.starts_with("<?xml") || !space(text[5])) return text;
    const std::size_t end = text.find("?>");
    if (end == std::string::npos) return text;
    for (std::size_t at = text.find("encoding", 5); at < end; at = text.find("encoding", at + 1)) {
        if (!space(text[at - 1])) continue;
        std::size_t i = at + 8;
        while (i < end && space(text[i])) ++i;
        if (i >= end || text[i] != '=') continue;
        ++i;
        while (i < end && space(text[i])) ++i;
        if (i >= end || (text[i] != '"' && text[i] != '\'')) continue;
        const std::size_t close = text.find(text[i], i + 1);
        if (close == std::string::npos || close > end) return text;
        text.replace(i, close + 1 - i, "\"UTF-8\"");
        return text;
    }
    return text;
}

}  // namespace pelmatic::cli
