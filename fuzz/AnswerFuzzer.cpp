// Any answer: its bytes and its Content-Type go through decoding, loadXML, the tree rebuild and
// a lookup, as VerifyXML and GetNode take them. None of it may crash, read out of bounds or
// hang; a document that loads holds only text that XML allows, so nothing was cut or smuggled
// in by a reference; and loadXML takes exactly the documents expat takes, reading the same
// text from them.
//
// Input: the Content-Type on the first line (at most 128 bytes), the body after it. An input
// without a line break in its first 129 bytes is all body, with no Content-Type.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzChecks.h"
#include "ReferenceParser.h"
#include "text/TextDecoder.h"
#include "tree/ResponseFieldLookup.h"
#include "tree/ResponseTree.h"
#include "tree/TreeView.h"
#include "xml/XmlDocument.h"

using pelmatic::fuzz::isCarriableText;
using pelmatic::fuzz::isValidUtf8;
using pelmatic::fuzz::require;

namespace {

void checkTree(const pelmatic::TreeView& tree, pelmatic::TreeView::NodeIndex parent) {
    for (std::size_t row = 0; row < tree.childCount(parent); ++row) {
        const auto node = tree.child(parent, row);
        require(isCarriableText(tree.Text(node)), "every label is text that XML allows");
        checkTree(tree, node);  // four levels at most
    }
}

void loadAndShow(std::string_view text) {
    pelmatic::XmlDocument document;
    const bool loaded = document.loadXML(text);
    pelmatic::fuzz::compareWithReference(text, document);
    const pelmatic::XmlParseError& error = document.lastError();
    if (!loaded) {
        require(!document.hasRoot(), "a failed load leaves no root");
        require(!error.reason.empty(), "a failed load says why");
        require(error.line >= 1 && error.column >= 1 && error.offset <= text.size(),
                "a failed load says where, within the text");
        pelmatic::TreeView tree;
        require(!pelmatic::CreateNodes(document, tree), "no tree without a root");
        require(pelmatic::GetNode(document, "x").empty(), "no value without a root");
        return;
    }
    require(error.reason.empty(), "a load that worked reports no reason");
    const pelmatic::XmlNode root = document.documentElement();
    require(isCarriableText(root.Text()), "a loaded document holds only text XML allows");

    pelmatic::TreeView tree;
    require(pelmatic::CreateNodes(document, tree), "a loaded document always makes a tree");
    require(tree.Nodes().Count() >= 1, "the tree has its root node");
    checkTree(tree, 0);

    // Look up the first grandchild's name and a text node, as GetNode callers would.
    const pelmatic::XmlNodeList children = root.childNodes();
    std::string name = "#text";
    if (children.length() > 0 && children.item(0).childNodes().length() > 0)
        name = std::string(children.item(0).childNodes().item(0).NodeName());
    require(isCarriableText(pelmatic::GetNode(document, name)), "a looked-up value is text");
    require(isCarriableText(pelmatic::GetNode(document, "#text")), "a looked-up text is text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = input.substr(0, 129).find('\n');
    const std::string_view contentType =
        lineEnd == std::string_view::npos ? std::string_view() : input.substr(0, lineEnd);
    const std::string_view body =
        lineEnd == std::string_view::npos ? input : input.substr(lineEnd + 1);

    // The bytes as they came, as a caller that skipped decoding would hand them over.
    loadAndShow(body);

    const std::string text = pelmatic::decodeResponseBody(body, contentType);
    require(isValidUtf8(text), "decoding always gives valid UTF-8");
    std::string inPlace(body);
    pelmatic::decodeResponseBodyInPlace(inPlace, contentType);
    require(inPlace == text, "decoding in place gives the same text");
    loadAndShow(text);
    return 0;
}
