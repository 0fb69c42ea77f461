#include "xml/XmlParser.h"

#include <libxml/SAX2.h>
#include <libxml/dict.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "xml/ContextNames.h"
#include "xml/ParseReason.h"
#include "xml/ParserContext.h"
#include "xml/ParserMemory.h"

namespace pelmatic {

namespace {

constexpr std::size_t maxOffset = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t maxNames = (1u << 29) - 1;

// The first fault, whoever found it: the parser (by its code) or a reference refused here.
struct Fault {
    bool found = false;
    int code = 0;
    std::size_t offset = 0;
    bool inDoctype = false;
    std::string reason;  // set when refused here
};

// What the parse's events build, and what stopped it.
struct Builder {
    XmlStore& store;
    std::string_view source;
    xmlParserCtxtPtr context = nullptr;
    const ParserMemoryMeter* meter = nullptr;
    std::vector<std::uint32_t> open;  // the elements begun and not yet ended
    bool inText = false;
    bool rootEnded = false;
    std::size_t prologRead = 0;  // where the last comment or instruction before the root ended
    bool outOfMemory = false;
    bool namesFull = false;  // the context's table of names reached its bound
    Fault fault;
    Fault firstError;  // a fault of lower level, should the parser give no fatal one
    std::unordered_set<std::string> declaredEntities;
    const xmlChar* justDeclared = nullptr;
    ContextNames* names = nullptr;  // the context's

    explicit Builder(XmlStore& s, std::string_view text) : store(s), source(text) {}
};

Builder& builderOf(void* context) {
    return *static_cast<Builder*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

// The byte offset the parser has read up to in the document (its main input).
std::size_t readOffset(xmlParserCtxtPtr context) {
    if (context->inputNr < 1 || context->inputTab[0] == nullptr) return 0;
    const xmlParserInputPtr input = context->inputTab[0];
    if (input->base == nullptr || input->cur == nullptr || input->cur < input->base) return 0;
    return static_cast<std::size_t>(input->consumed) +
           static_cast<std::size_t>(input->cur - input->base);
}

void stop(Builder& builder) {
    builder.context->wellFormed = 0;
    xmlStopParser(builder.context);
}

void noteOutOfMemory(Builder& builder) {
    builder.outOfMemory = true;
    stop(builder);
}

// Every callback below may allocate; an exception must not cross libxml2's frames.
template <typename Body>
void guarded(void* context, Body body) {
    Builder& builder = builderOf(context);
    if (builder.outOfMemory || builder.fault.found) return;
    try {
        body(builder);
    } catch (const std::bad_alloc&) {
        noteOutOfMemory(builder);
    }
}

// Most texts end the test at their first character.
bool isWhitespaceOnly(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

std::uint32_t nameNumber(Builder& builder, const xmlChar* name) {
    ContextNames& names = *builder.names;
    if (const std::uint32_t* number = names.numbers.find(name)) return *number;
    const std::string_view text(reinterpret_cast<const char*>(name));
    if (names.names.size() >= maxNames || names.text.size() + text.size() > maxOffset)
        throw std::bad_alloc();
    names.names.emplace_back(static_cast<std::uint32_t>(names.text.size()),
                             static_cast<std::uint32_t>(text.size()));
    names.text += text;
    const auto number = static_cast<std::uint32_t>(names.names.size() - 1);
    names.numbers.add(name, number);
    return number;
}

std::uint32_t addNode(Builder& builder, std::uint32_t kind, std::uint32_t name = 0) {
    StoredNodes& nodes = builder.store.nodes;
    if (nodes.size() >= maxOffset - 1) throw std::bad_alloc();
    const std::uint32_t index = nodes.size();
    nodes.push_back(
        {index + 1, kind, name, static_cast<std::uint32_t>(builder.store.text.size()), 0});
    return index;
}

void appendValue(Builder& builder, StoredNode& node, const char* bytes, std::size_t length) {
    std::string& text = builder.store.text;
    if (text.size() + length > maxOffset) throw std::bad_alloc();
    text.append(bytes, length);
    node.length += static_cast<std::uint32_t>(length);
}

std::uint32_t addValued(Builder& builder, std::uint32_t kind, const xmlChar* value,
                        std::size_t length, std::uint32_t name = 0) {
    const std::uint32_t index = addNode(builder, kind, name);
    if (value)
        appendValue(builder, builder.store.nodes[index], reinterpret_cast<const char*>(value),
                    length);
    return index;
}

// Ends the text node being gathered; whitespace only between elements is dropped.
void endText(Builder& builder) {
    if (!builder.inText) return;
    builder.inText = false;
    XmlStore& store = builder.store;
    const StoredNode& node = store.nodes.back();
    if (isWhitespaceOnly(store.valueOf(node))) {
        store.text.resize(node.value);
        store.nodes.pop_back();
    }
}

bool insideRoot(const Builder& builder) { return !builder.open.empty(); }

void startElement(void* context, const xmlChar* name, const xmlChar**) {
    guarded(context, [&](Builder& builder) {
        endText(builder);
        const std::uint32_t index =
            addNode(builder, StoredNode::Element, nameNumber(builder, name));
        builder.open.push_back(index);
    });
}

void endElement(void* context, const xmlChar*) {
    guarded(context, [&](Builder& builder) {
        endText(builder);
        if (!insideRoot(builder)) return;
        builder.store.nodes[builder.open.back()].end = builder.store.nodes.size();
        builder.open.pop_back();
        if (builder.open.empty()) builder.rootEnded = true;
    });
}

void characters(void* context, const xmlChar* chars, int length) {
    guarded(context, [&](Builder& builder) {
        if (!insideRoot(builder) || length <= 0) return;
        // The parser gives one text in pieces (and each reference as its own): one node.
        if (!builder.inText) {
            addNode(builder, StoredNode::Text);
            builder.inText = true;
        }
        appendValue(builder, builder.store.nodes.back(), reinterpret_cast<const char*>(chars),
                    static_cast<std::size_t>(length));
    });
}

void cdataBlock(void* context, const xmlChar* value, int length) {
    guarded(context, [&](Builder& builder) {
        if (!insideRoot(builder)) return;
        endText(builder);
        addValued(builder, StoredNode::Cdata, value, static_cast<std::size_t>(std::max(length, 0)));
    });
}

// Where the parser stands after a comment or instruction of the prolog, so that the DOCTYPE
// is known to come after it.
void notePrologRead(Builder& builder) {
    if (!builder.rootEnded) builder.prologRead = readOffset(builder.context);
}

void comment(void* context, const xmlChar* value) {
    guarded(context, [&](Builder& builder) {
        if (!insideRoot(builder)) return notePrologRead(builder);
        endText(builder);
        addValued(builder, StoredNode::Comment, value,
                  value ? std::strlen(reinterpret_cast<const char*>(value)) : 0);
    });
}

void instruction(void* context, const xmlChar* target, const xmlChar* data) {
    guarded(context, [&](Builder& builder) {
        if (!insideRoot(builder)) return notePrologRead(builder);
        endText(builder);
        addValued(builder, StoredNode::Instruction, data,
                  data ? std::strlen(reinterpret_cast<const char*>(data)) : 0,
                  nameNumber(builder, target));
    });
}

// The DOCTYPE's name, read: libxml2 2.9 reads it whether or not a space parts it from the
// keyword, which XML requires. Between the last comment or instruction of the prolog and the
// DOCTYPE stand only spaces and the XML declaration, which holds no '<'.
void doctypeNamed(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    guarded(context, [&](Builder& builder) {
        constexpr std::string_view keyword = "<!DOCTYPE";
        const std::size_t start = builder.source.find(keyword, builder.prologRead);
        const std::size_t after = start + keyword.size();
        if (start == std::string_view::npos || after >= builder.source.size()) return;
        const char next = builder.source[after];
        if (next == ' ' || next == '\t' || next == '\r' || next == '\n') return;
        builder.fault.found = true;
        builder.fault.code = XML_ERR_SPACE_REQUIRED;
        builder.fault.offset = after;
        builder.fault.inDoctype = true;
        stop(builder);
    });
}

// The declarations are only noted by name, for the reason of a refusal; libxml2 keeps none,
// so it has nothing it could expand.
void entityDeclared(void* context, const xmlChar* name, int type, const xmlChar*, const xmlChar*,
                    xmlChar* content) {
    guarded(context, [&](Builder& builder) {
        const bool parameter =
            type == XML_INTERNAL_PARAMETER_ENTITY || type == XML_EXTERNAL_PARAMETER_ENTITY;
        std::string key = parameter ? "%" : "&";
        key += reinterpret_cast<const char*>(name);
        builder.declaredEntities.insert(std::move(key));
        // Right after a declaration with a literal value, libxml2 looks the entity up by the
        // same name to keep that value beside it: that lookup is no reference.
        builder.justDeclared = content ? name : nullptr;
    });
}

// A reference to an entity: refused here, before libxml2 could expand or skip it.
void refuseReference(void* context, char marker, const xmlChar* name) {
    guarded(context, [&](Builder& builder) {
        const std::string shown(reinterpret_cast<const char*>(name));
        const std::string written = marker + shown + ';';
        // The parser stands after the reference's ';' in the text (or in a literal it read);
        // point at the '&' or '%'.
        const std::size_t read = std::min(readOffset(builder.context), builder.source.size());
        std::size_t at = builder.source.rfind(written, read);
        if (at == std::string_view::npos) at = read;
        builder.fault.found = true;
        builder.fault.offset = at;
        builder.fault.reason = describeEntityReference(
            marker, shown, builder.declaredEntities.contains(marker + shown));
        stop(builder);
    });
}

// libxml2 looks an entity up at each reference, and once right after its declaration.
xmlEntityPtr lookUpEntity(void* context, char marker, const xmlChar* name) {
    Builder& builder = builderOf(context);
    if (name == builder.justDeclared) {
        builder.justDeclared = nullptr;
        return nullptr;
    }
    refuseReference(context, marker, name);
    return nullptr;
}

xmlEntityPtr generalEntity(void* context, const xmlChar* name) {
    return lookUpEntity(context, '&', name);
}

xmlEntityPtr parameterEntity(void* context, const xmlChar* name) {
    return lookUpEntity(context, '%', name);
}

void unknownReference(void* context, const xmlChar* name) { refuseReference(context, '&', name); }

void noteError(void* userData, xmlErrorPtr error) {
    // A context between two parses belongs to none.
    if (error == nullptr || static_cast<xmlParserCtxtPtr>(userData)->_private == nullptr) return;
    Builder& builder = builderOf(userData);
    if (error->code == XML_ERR_NO_MEMORY) {
        // Either memory ran out, or the table of names is full, which no allocation tells.
        if (builder.meter->allocationFailed() || builder.fault.found) {
            builder.outOfMemory = true;
            return;
        }
        builder.namesFull = true;
        builder.fault.found = true;
        builder.fault.offset = std::min(readOffset(builder.context), builder.source.size());
        builder.fault.reason = "more distinct names than a document may have (" +
                               std::to_string(ParserContext::nameBytes >> 10) + " KiB of them)";
        stop(builder);
        return;
    }
    // An entity that was not declared where libxml2 could see it is only a warning when the
    // document has an external DTD, which is never read: refused all the same.
    if (error->code == XML_WAR_UNDECLARED_ENTITY && !builder.fault.found &&
        error->str1 != nullptr) {
        refuseReference(userData, '&', reinterpret_cast<const xmlChar*>(error->str1));
        return;
    }
    if (error->level < XML_ERR_ERROR) return;
    Fault& slot = error->level == XML_ERR_FATAL ? builder.fault : builder.firstError;
    if (slot.found) return;
    slot.found = true;
    slot.code = error->code;
    slot.offset = std::min(readOffset(builder.context), builder.source.size());
    slot.inDoctype = builder.context->inSubset != 0;
    // Nothing after the first fatal error changes the verdict: the rest is not read.
    if (error->level == XML_ERR_FATAL) xmlStopParser(builder.context);
}

// The document handed to libxml2 as it asks for it: it reads in slices and keeps only what it
// still needs, so no second copy of a large answer is made.
struct TextSource {
    std::string_view text;
    std::size_t at = 0;
    xmlParserCtxtPtr parser = nullptr;
};

// Once the last slice is handed over, the parser's input is all in memory, as it is told:
// otherwise it asks for more at every step of the last 250 bytes, a tenth of the whole parse
// of a small answer.
void noteAllRead(TextSource& source) {
    if (source.parser == nullptr || source.parser->inputNr < 1) return;
    const xmlParserInputBufferPtr buffer = source.parser->inputTab[0]->buf;
    if (buffer != nullptr && buffer->context == &source) buffer->readcallback = nullptr;
}

int readSlice(void* context, char* buffer, int length) {
    auto& source = *static_cast<TextSource*>(context);
    const std::size_t size =
        std::min(static_cast<std::size_t>(std::max(length, 0)), source.text.size() - source.at);
    source.text.copy(buffer, size, source.at);
    source.at += size;
    if (source.at == source.text.size()) noteAllRead(source);
    return static_cast<int>(size);
}

// libxml2 tells an error to the handler with its message only, after it has filled in the
// parser's last error: the code is read there.
void reportError(void* context, const char*, ...) {
    noteError(context, &static_cast<xmlParserCtxtPtr>(context)->lastError);
}

// The handler of the first version: libxml2 takes any handler of the second for one with
// namespaces, and XML 1.0 judges a name with colons as a name, as the namespace rules would
// not (a document need not follow them to be well-formed).
const xmlSAXHandler& eventHandler() {
    static const xmlSAXHandler handler = [] {
        xmlSAXHandler handler;
        std::memset(&handler, 0, sizeof handler);
        handler.initialized = 1;
        handler.startElement = startElement;
        handler.endElement = endElement;
        handler.characters = characters;
        handler.ignorableWhitespace = characters;
        handler.cdataBlock = cdataBlock;
        handler.comment = comment;
        handler.processingInstruction = instruction;
        handler.internalSubset = doctypeNamed;
        handler.entityDecl = entityDeclared;
        handler.getEntity = generalEntity;
        handler.getParameterEntity = parameterEntity;
        handler.reference = unknownReference;
        handler.error = reportError;
        handler.warning = reportError;
        return handler;
    }();
    return handler;
}

// Line and column (from 1, the column in bytes) of a byte offset, for messages.
void locate(std::string_view text, std::size_t offset, XmlParseError& error) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    error.offset = offset;
    error.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t lineStart = before.rfind('\n');
    error.column = offset - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
}

void refuse(std::string_view text, const Fault& fault, XmlParseError& error) {
    error.kind = XmlParseError::Kind::NotWellFormed;
    std::size_t offset = fault.offset;
    error.reason = fault.reason.empty()
                       ? describeParseError(fault.code, text, offset, fault.inDoctype)
                       : fault.reason;
    locate(text, offset, error);
}

// Everything XML allows, nothing more: no network, no DTD loaded, no entity substituted, and
// none of the size limits that XML does not have (a text of any length, any depth). The
// amplification guard that XML_PARSE_HUGE turns off has nothing to guard: no reference is ever
// expanded. The text was decoded before, so a declared encoding is not applied again.
constexpr int parseOptions = XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_IGNORE_ENC;

// One parse of text into store, in a context of the given kind.
ParseOutcome parseInContext(ParserContext::Kind kind, std::string_view text, XmlStore& store,
                            XmlParseError& error, std::size_t& peakBytes) {
    // No value is longer than the text it is read from, nor are all of them together: one
    // block for them that never moves.
    store.text.reserve(text.size());
    ParserMemoryMeter meter(kind == ParserContext::Kind::Kept ? ParserContext::keptBytes() : 0);
    std::size_t namesBytes = 0;
    Builder builder(store, text);
    builder.meter = &meter;
    TextSource source{text};
    {
        ParserContext owner(kind, {&eventHandler(), parseOptions, readSlice, &source, &builder});
        xmlParserCtxtPtr context = owner.get();
        if (context == nullptr) return ParseOutcome::OutOfMemory;
        builder.context = context;
        builder.names = &owner.names();
        source.parser = context;
        // Without a document of its own, libxml2 keeps every entity declared (in a document it
        // makes up for the purpose), at a cost that grows faster than the subset; with one it
        // leaves them to the handler, which only notes their names.
        context->myDoc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
        if (context->myDoc == nullptr) return ParseOutcome::OutOfMemory;
        xmlParseDocument(context);
        if (!builder.outOfMemory && !builder.fault.found && context->wellFormed &&
            context->version &&
            std::string_view(reinterpret_cast<const char*>(context->version)).ends_with('.')) {
            // libxml2 takes "1." for a version number; VersionNum needs a digit after the dot.
            builder.fault.found = true;
            builder.fault.code = XML_ERR_VERSION_MISSING;
            builder.fault.offset = 0;
        }
        if (!builder.fault.found && !context->wellFormed) builder.fault = builder.firstError;
        if (!builder.fault.found && !context->wellFormed) {
            builder.fault.found = true;
            builder.fault.offset = text.size();
        }
        const bool parsed = !builder.outOfMemory && !builder.fault.found && builder.rootEnded;
        if (parsed) {
            store.nameText = owner.names().text;
            store.names = owner.names().names;
        }
        namesBytes = owner.names().memoryBytes();
        owner.finish(!builder.outOfMemory && !builder.namesFull, meter);
    }
    peakBytes = meter.peakBytes() + namesBytes + store.nodes.memoryBytes() + store.text.capacity() +
                store.nameText.capacity();
    if (builder.outOfMemory) return ParseOutcome::OutOfMemory;
    if (builder.fault.found || !builder.rootEnded) {
        if (!builder.fault.found) builder.fault.offset = text.size();
        refuse(text, builder.fault, error);
        return ParseOutcome::NotWellFormed;
    }
    return ParseOutcome::Parsed;
}

}  // namespace

ParseOutcome parseXml(std::string_view text, XmlStore& store, XmlParseError& error,
                      std::size_t& peakBytes) {
    peakBytes = 0;
    if (text.size() > maxOffset) return ParseOutcome::OutOfMemory;
    // libxml2 takes a NUL for the end of its input and would judge only the text before it;
    // XML allows no NUL anywhere.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        Fault fault;
        fault.offset = nul;
        fault.reason = "a NUL character, which XML does not allow";
        refuse(text, fault, error);
        return ParseOutcome::NotWellFormed;
    }
    initialiseParser();
    const ParseOutcome outcome =
        parseInContext(ParserContext::Kind::Kept, text, store, error, peakBytes);
    // Memory that ran out is told as such; a table of names that reached its bound is a
    // refusal (see noteError).
    if (outcome != ParseOutcome::NotWellFormed) return outcome;
    // A refusal in a kept context may be its table of names, bounded tighter than a document's
    // names are: libxml2 tells a name it could not add as running out of memory in some places,
    // and in others only by what fails after (a processing instruction without a target, say).
    // A fresh context of the full bound decides every refusal.
    store = XmlStore();
    error = XmlParseError();
    std::size_t freshPeak = 0;
    const ParseOutcome fresh =
        parseInContext(ParserContext::Kind::OneOff, text, store, error, freshPeak);
    peakBytes = std::max(peakBytes, freshPeak);
    return fresh;
}

}  // namespace pelmatic
