/*
 * Reads one text with expat and pugixml, flattens each result and the loaded document into the
 * same kind of list, and aborts the run where they disagree. A list holds the root's subtree in
 * document order with depths, so comparing trees comes down to comparing vectors. The expat side
 * builds its list from callbacks that share one Events object, while the other two walk a finished
 * tree. The comparison settles first whether the text is XML at all, and goes on to nodes once
 * loadXML has accepted it.
 */
#include "ReferenceParser.h"

#include <expat.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "FuzzChecks.h"

namespace pelmatic::fuzz {

namespace {

bool isWhitespaceOnly(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// What expat's events build up: the root's subtree as read nodes, text gathered until the
// next event ends it.
struct Events {
    // Not owned; it must be set before parsing starts, as the handlers use it unchecked.
    ReferenceReading* reading = nullptr;
    // The number of elements now open, which is also the depth of the next node to be added.
    std::size_t depth = 0;
    std::string text;
    bool inText = false;
    bool inCdata = false;
    bool badVersion = false;
    // Kept apart from text because a section becomes a node even when it is empty or all
    // whitespace, whereas such text is dropped.
    std::string cdata;

    // Runs before any other node is pushed, so that text keeps its place in document order.
    // Calling it with no text pending does no harm.
    void endText() {
        if (inText && !isWhitespaceOnly(text)) reading->nodes.push_back({depth, "#text", text});
        text.clear();
        inText = false;
    }
    void add(std::string name, std::string value = {}) {
        endText();
        // At depth 0 the comment or instruction stands before or after the root, outside the
        // subtree being compared.
        if (depth > 0) reading->nodes.push_back({depth, std::move(name), std::move(value)});
    }
};

Events& eventsOf(void* data) { return *static_cast<Events*>(data); }

void startElement(void* data, const XML_Char* name, const XML_Char**) {
    Events& events = eventsOf(data);
    // The pending text belongs to the parent, so it must be stored before depth grows.
    events.endText();
    // The root stands at depth 0, as on loadXML's side.
    events.reading->nodes.push_back({events.depth, name, {}});
    ++events.depth;
}

void endElement(void* data, const XML_Char*) {
    Events& events = eventsOf(data);
    // Must come before depth drops: in "<a>x</a>" the text is a child of a and is stored at depth
    // 1.
    events.endText();
    --events.depth;
}

void characters(void* data, const XML_Char* chars, int length) {
    Events& events = eventsOf(data);
    if (events.depth == 0) return;
    if (events.inCdata) {
        events.cdata.append(chars, static_cast<std::size_t>(length));
        return;
    }
    // expat may hand over one run of text in several calls, so the pieces are joined here and
    // become a node when the next event arrives.
    events.text.append(chars, static_cast<std::size_t>(length));
    events.inText = true;
}

void startCdata(void* data) {
    Events& events = eventsOf(data);
    // Text before the section ends here, so "a<![CDATA[b]]>c" gives three nodes, not one.
    events.endText();
    events.inCdata = true;
    events.cdata.clear();
}

void endCdata(void* data) {
    Events& events = eventsOf(data);
    events.inCdata = false;
    events.add("#cdata-section", events.cdata);
}

void comment(void* data, const XML_Char*) { eventsOf(data).add("#comment"); }

void instruction(void* data, const XML_Char* target, const XML_Char*) {
    eventsOf(data).add(target);
}

// expat takes any version number; XML 1.0 has VersionNum ::= '1.' [0-9]+.
void declaration(void* data, const XML_Char* version, const XML_Char*, int) {
    if (version == nullptr) return;
    const std::string_view number(version);
    // The size test comes first, so that substr(2) stays in range and a bare "1." is refused.
    // "1.10" passes, while "1.0a" and "2.0" set badVersion.
    const bool digits = number.size() > 2 &&
                        number.substr(2).find_first_not_of("0123456789") == std::string_view::npos;
    if (!number.starts_with("1.") || !digits) eventsOf(data).badVersion = true;
}

void entityDeclared(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                    const XML_Char*, const XML_Char*, const XML_Char*) {
    eventsOf(data).reading->usesEntity = true;
}

void entitySkipped(void* data, const XML_Char*, int) { eventsOf(data).reading->usesEntity = true; }

// An external entity is never read; that one is referred to is all that counts.
int externalEntityReferred(XML_Parser parser, const XML_Char*, const XML_Char*, const XML_Char*,
                           const XML_Char*) {
    // With no handler argument set, expat passes the parser itself as the first argument, so the
    // Events object has to be fetched from it.
    static_cast<Events*>(XML_GetUserData(parser))->reading->usesEntity = true;
    // Success lets the parse go on past the entity; an error status would make expat refuse the
    // document.
    return XML_STATUS_OK;
}

// What pugixml makes of the root's subtree, with the options that keep every kind of node.
void walkPugixml(pugi::xml_node root, std::vector<ReadNode>& out) {
    // An explicit stack in place of recursion, so that deeply nested input cannot exhaust the call
    // stack.
    std::vector<std::pair<pugi::xml_node, std::size_t>> pending{{root, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        switch (node.type()) {
            case pugi::node_pcdata:
                if (!isWhitespaceOnly(node.value())) out.push_back({depth, "#text", node.value()});
                continue;
            case pugi::node_cdata:
                out.push_back({depth, "#cdata-section", node.value()});
                continue;
            case pugi::node_comment:
                out.push_back({depth, "#comment", {}});
                continue;
            case pugi::node_pi:
                out.push_back({depth, node.name(), {}});
                continue;
            default:
                break;
        }
        out.push_back({depth, node.name(), {}});
        std::vector<pugi::xml_node> children(node.begin(), node.end());
        // Pushed last to first, so that the first child is popped first and the list comes out in
        // document order.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            pending.emplace_back(*it, depth + 1);
    }
}

// Adjacent text nodes read as one: pugixml splits a text where loadXML and expat do not (at a
// character reference to whitespace, say, which it keeps where they drop it).
std::vector<ReadNode> mergedTexts(std::vector<ReadNode> nodes) {
    std::vector<ReadNode> merged;
    for (ReadNode& node : nodes) {
        // In document order, neighbours of equal depth share a parent, since another parent's own
        // entry would stand between them. Texts parted by a comment stay apart for the same
        // reason.
        if (!merged.empty() && node.name == "#text" && merged.back().name == "#text" &&
            merged.back().depth == node.depth) {
            merged.back().value += node.value;
            continue;
        }
        merged.push_back(std::move(node));
    }
    return merged;
}

void reportDifference(const char* other, const std::vector<ReadNode>& loaded,
                      const std::vector<ReadNode>& theirs) {
    // Runs to the longer length, so that a list that merely ends early is reported too, with "-"
    // for the missing node. Only the first difference is printed, as later ones often follow from
    // it.
    for (std::size_t i = 0; i < std::max(loaded.size(), theirs.size()); ++i) {
        if (i < loaded.size() && i < theirs.size() && loaded[i] == theirs[i]) continue;
        std::fprintf(stderr, "node %zu: loadXML %s=\"%s\", %s %s=\"%s\"\n", i,
                     i < loaded.size() ? loaded[i].name.c_str() : "-",
                     i < loaded.size() ? loaded[i].value.c_str() : "", other,
                     i < theirs.size() ? theirs[i].name.c_str() : "-",
                     i < theirs.size() ? theirs[i].value.c_str() : "");
        return;
    }
}

}  // namespace

ReferenceReading readWithExpat(std::string_view text) {
    ReferenceReading reading;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr) return reading;
    Events events;
    // Both objects live in this frame and the parser keeps plain pointers to them, which is enough
    // because parsing ends before the function returns.
    events.reading = &reading;
    XML_SetUserData(parser, &events);
    XML_SetElementHandler(parser, startElement, endElement);
    XML_SetCharacterDataHandler(parser, characters);
    XML_SetCdataSectionHandler(parser, startCdata, endCdata);
    XML_SetCommentHandler(parser, comment);
    XML_SetProcessingInstructionHandler(parser, instruction);
    XML_SetXmlDeclHandler(parser, declaration);
    XML_SetEntityDeclHandler(parser, entityDeclared);
    XML_SetSkippedEntityHandler(parser, entitySkipped);
    // Parameter entities are looked up, so that a reference to an undeclared one is told as a
    // skipped entity (loadXML refuses every reference, declared or not); no external DTD or
    // entity is ever read.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_UNLESS_STANDALONE);
    XML_SetExternalEntityRefHandler(parser, externalEntityReferred);
    // The whole text goes in as the final piece, so that a document that stops short, such as
    // "<a>", counts as an error.
    reading.wellFormed =
        XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    if (!reading.wellFormed && XML_GetErrorCode(parser) == XML_ERROR_INVALID_TOKEN) {
        // expat gives -1 when it has no position, hence the clamp to 0. Adding 4 below takes in
        // the whole refused character, as UTF-8 uses up to four bytes for one.
        const auto at =
            static_cast<std::size_t>(std::max<XML_Index>(0, XML_GetCurrentByteIndex(parser)));
        const std::string_view before = text.substr(0, std::min(text.size(), at + 4));
        reading.mayBeFifthEditionName = std::any_of(before.begin(), before.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x80;
        });
    }
    XML_ParserFree(parser);
    // expat reads a text that starts like UTF-16 as UTF-16 whatever it is told; XML allows no
    // NUL, which such a text, read as UTF-8, is full of.
    if (text.find('\0') != std::string_view::npos || events.badVersion) reading.wellFormed = false;
    // The handlers have already stored nodes from before the error; a refused text must not leave
    // half a reading.
    if (!reading.wellFormed) reading.nodes.clear();
    return reading;
}

std::vector<ReadNode> readWithPugixml(std::string_view text) {
    pugi::xml_document document;
    // The parse result is not looked at: whatever tree was built is taken, and without a root
    // element the list is empty.
    document.load_buffer(text.data(), text.size(),
                         pugi::parse_default | pugi::parse_comments | pugi::parse_pi,
                         pugi::encoding_utf8);
    std::vector<ReadNode> nodes;
    if (document.document_element()) walkPugixml(document.document_element(), nodes);
    return nodes;
}

// The document must have a root, since the walk starts from it unchecked. The order of the walk
// matches that of the pugixml side.
std::vector<ReadNode> readLoaded(const XmlDocument& document, std::string& allText) {
    std::vector<ReadNode> out;
    std::vector<std::pair<XmlNode, std::size_t>> pending{{document.documentElement(), 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        const std::string name(node.NodeName());
        if (name == "#text" || name == "#cdata-section") {
            const std::string value = node.Text();
            // Added before the whitespace test, because the root's Text is later compared with
            // this string byte for byte.
            allText += value;
            if (name == "#cdata-section" || !isWhitespaceOnly(value))
                out.push_back({depth, name, value});
            continue;
        }
        out.push_back({depth, name, {}});
        const XmlNodeList children = node.childNodes();
        std::vector<XmlNode> list;
        // The loop ends on the node that item gives past the end, which tests as false.
        for (std::size_t i = 0; XmlNode child = children.item(i); ++i) list.push_back(child);
        for (auto it = list.rbegin(); it != list.rend(); ++it) pending.emplace_back(*it, depth + 1);
    }
    return out;
}

void compareWithReference(std::string_view text, const XmlDocument& document) {
    const ReferenceReading reference = readWithExpat(text);
    // loadXML refuses any entity reference; expat expands the declared ones.
    const bool comparable = !(reference.usesEntity && !document.hasRoot()) &&
                            !(reference.mayBeFifthEditionName && document.hasRoot());
    if (comparable && reference.wellFormed != document.hasRoot()) {
        std::fprintf(stderr, "expat %s it; loadXML %s: %s (line %zu, column %zu)\n",
                     reference.wellFormed ? "takes" : "refuses",
                     document.hasRoot() ? "takes it" : "refuses it",
                     document.lastError().reason.c_str(), document.lastError().line,
                     document.lastError().column);
        require(false, "loadXML takes exactly what expat takes");
    }
    if (!document.hasRoot()) return;
    std::string allText;
    const std::vector<ReadNode> loaded = readLoaded(document, allText);
    // A document may be loaded here although expat refused it, in the excused case of names; then
    // there are no expat nodes to compare, and pugixml alone is asked.
    if (reference.wellFormed && loaded != reference.nodes) {
        reportDifference("expat", loaded, reference.nodes);
        require(false, "loadXML reads the same nodes and text as expat");
    }
    const std::vector<ReadNode> pugixml = mergedTexts(readWithPugixml(text));
    // Both sides are merged, or a text split on one side alone would count as a difference. The
    // expat comparison above is stricter and takes the nodes as they are.
    if (mergedTexts(loaded) != pugixml) {
        reportDifference("pugixml", mergedTexts(loaded), pugixml);
        require(false, "loadXML reads the same nodes and text as pugixml");
    }
    // Each element's Text is the text of its subtree's nodes, so the root's is all of it.
    require(document.documentElement().Text() == allText, "the root's Text is all its text");
}

}  // namespace pelmatic::fuzz
