#include "ReferenceParser.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "FuzzChecks.h"

namespace pelmatic::fuzz {

namespace {

bool isWhitespaceOnly(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// What the parse's events build up: the root's subtree as read nodes, text gathered until the
// next event ends it.
struct Events {
    ReferenceReading* reading = nullptr;
    std::size_t depth = 0;
    std::string text;
    bool inText = false;

    void endText() {
        if (inText && !isWhitespaceOnly(text)) reading->nodes.push_back({depth, "#text", text});
        text.clear();
        inText = false;
    }
    void add(std::string name, std::string value = {}) {
        endText();
        if (depth > 0) reading->nodes.push_back({depth, std::move(name), std::move(value)});
    }
};

thread_local Events* events = nullptr;

std::string asText(const xmlChar* text, int length = -1) {
    if (text == nullptr) return {};
    const char* chars = reinterpret_cast<const char*>(text);
    return length < 0 ? std::string(chars) : std::string(chars, static_cast<std::size_t>(length));
}

// libxml2 asks its handler for every general entity but the five predefined ones, declared or
// not, in content and attribute values alike.
xmlEntityPtr noteEntity(void* context, const xmlChar* name) {
    events->reading->usesEntity = true;
    return xmlSAX2GetEntity(context, name);
}

void startElement(void*, const xmlChar* name, const xmlChar**) {
    events->endText();
    // The root stands at depth 0, as on loadXML's side.
    events->reading->nodes.push_back({events->depth, asText(name), {}});
    ++events->depth;
}

void endElement(void*, const xmlChar*) {
    events->endText();
    --events->depth;
}

void characters(void*, const xmlChar* chars, int length) {
    if (events->depth == 0) return;
    events->text += asText(chars, length);
    events->inText = true;
}

void cdata(void*, const xmlChar* chars, int length) {
    events->add("#cdata-section", asText(chars, length));
}

void comment(void*, const xmlChar*) { events->add("#comment"); }

void instruction(void*, const xmlChar* target, const xmlChar*) { events->add(asText(target)); }

void entityReference(void*, const xmlChar*) { events->reading->usesEntity = true; }

// Faults that libxml2 lets pass, each against a rule of the grammar it does not hold to; a text
// with one is not XML whatever libxml2 says. Each check reads only as far as its rule needs.
bool libxml2Overlooks(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // VersionNum ::= '1.' [0-9]+ (libxml2 takes "1." with no digit after it).
    if (text.starts_with("<?xml") && text.size() > 5 &&
        std::string_view(" \t\r\n").find(text[5]) != std::string_view::npos) {
        const std::size_t version = text.find("version", 5);
        const std::size_t open = text.find_first_of("\"'", version);
        if (version != std::string_view::npos && open != std::string_view::npos) {
            const std::size_t close = text.find(text[open], open + 1);
            const std::string_view value = text.substr(open + 1, close - open - 1);
            if (value == "1.") return true;
        }
    }
    return false;
}

}  // namespace

ReferenceReading readWithLibxml2(std::string_view text) {
    ReferenceReading reading;
    xmlParserCtxtPtr parser = xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
    if (parser == nullptr) return reading;  // libxml2 takes no empty text, nor does loadXML
    Events state;
    state.reading = &reading;
    events = &state;
    // The encoding is left to libxml2 to tell from the first bytes, so that it skips a byte
    // order mark once (a declared encoding is ignored). No namespaces (a document is judged as
    // XML 1.0, where a colon is just a name character), no network, no limits on depth or text size
    // that XML does not have. The handlers go in after the options, which set plain element
    // handlers of their own.
    xmlCtxtUseOptions(parser, XML_PARSE_SAX1 | XML_PARSE_NONET | XML_PARSE_IGNORE_ENC |
                                  XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
    xmlSAXHandlerPtr sax = parser->sax;
    sax->getEntity = noteEntity;
    sax->startElement = startElement;
    sax->endElement = endElement;
    sax->characters = characters;
    sax->ignorableWhitespace = characters;
    sax->cdataBlock = cdata;
    sax->comment = comment;
    sax->processingInstruction = instruction;
    sax->reference = entityReference;
    xmlParseDocument(parser);
    // libxml2 takes a NUL for the end of its input and judges only what came before, and
    // reads text that is not UTF-8 by another encoding that its first bytes suggest; but NUL is
    // no character of XML anywhere, and the text is UTF-8, so neither is XML.
    reading.wellFormed = parser->wellFormed != 0 && text.find('\0') == std::string_view::npos &&
                         isValidUtf8(text) && !libxml2Overlooks(text);
    if (!reading.wellFormed) reading.nodes.clear();
    if (parser->myDoc != nullptr) xmlFreeDoc(parser->myDoc);
    xmlFreeParserCtxt(parser);
    events = nullptr;
    return reading;
}

std::vector<ReadNode> readLoaded(const XmlDocument& document, std::string& allText) {
    std::vector<ReadNode> out;
    std::vector<std::pair<XmlNode, std::size_t>> pending{{document.documentElement(), 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        const std::string name(node.NodeName());
        if (name == "#text" || name == "#cdata-section") {
            const std::string value = node.Text();
            allText += value;
            if (name == "#cdata-section" || !isWhitespaceOnly(value))
                out.push_back({depth, name, value});
            continue;
        }
        out.push_back({depth, name, {}});
        const XmlNodeList children = node.childNodes();
        std::vector<XmlNode> list;
        for (std::size_t i = 0; XmlNode child = children.item(i); ++i) list.push_back(child);
        for (auto it = list.rbegin(); it != list.rend(); ++it) pending.emplace_back(*it, depth + 1);
    }
    return out;
}

void compareWithReference(std::string_view text, const XmlDocument& document) {
    const ReferenceReading reference = readWithLibxml2(text);
    if (reference.usesEntity) return;
    if (reference.wellFormed != document.hasRoot()) {
        std::fprintf(stderr, "libxml2 %s it; loadXML %s: %s (line %zu, column %zu)\n",
                     reference.wellFormed ? "takes" : "refuses",
                     document.hasRoot() ? "takes it" : "refuses it",
                     document.lastError().reason.c_str(), document.lastError().line,
                     document.lastError().column);
        require(false, "loadXML takes exactly what libxml2 takes");
    }
    if (!reference.wellFormed) return;
    std::string allText;
    const std::vector<ReadNode> loaded = readLoaded(document, allText);
    if (loaded != reference.nodes) {
        for (std::size_t i = 0; i < std::max(loaded.size(), reference.nodes.size()); ++i) {
            const bool same =
                i < loaded.size() && i < reference.nodes.size() && loaded[i] == reference.nodes[i];
            if (same) continue;
            std::fprintf(stderr, "node %zu: loadXML %s=\"%s\", libxml2 %s=\"%s\"\n", i,
                         i < loaded.size() ? loaded[i].name.c_str() : "-",
                         i < loaded.size() ? loaded[i].value.c_str() : "",
                         i < reference.nodes.size() ? reference.nodes[i].name.c_str() : "-",
                         i < reference.nodes.size() ? reference.nodes[i].value.c_str() : "");
            break;
        }
        require(false, "loadXML reads the same nodes and text as libxml2");
    }
    // Each element's Text is the text of its subtree's nodes, so the root's is all of it.
    require(document.documentElement().Text() == allText, "the root's Text is all its text");
}

}  // namespace pelmatic::fuzz
