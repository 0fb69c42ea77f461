#include "xml/DocumentTypeCheck.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace pelmatic {

// The internal subset's grammar (element, attribute-list, entity and notation declarations,
// parameter-entity references and where they may stand) is as large as the rest of the
// document's together, and answers hardly ever carry one; so it is left to a parser that
// implements it, and run only on documents that have a DOCTYPE. It reads until the DOCTYPE's
// closing '>' and is stopped there, so the cost is that of the prolog, whatever follows.

namespace {

// What the parse found: the first fatal error, if any, and whether it reached the DOCTYPE's end.
struct CheckState {
    bool failed = false;
    bool reachedEnd = false;
    int line = 0;
    int column = 0;
    std::string message;
};

CheckState& stateOf(void* context) {
    return *static_cast<CheckState*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

void noteError(void* context, xmlErrorPtr error) {
    CheckState& state = stateOf(context);
    if (state.failed || error == nullptr || error->level != XML_ERR_FATAL) return;
    state.failed = true;
    state.line = error->line;
    state.column = error->int2;
    state.message = error->message != nullptr ? error->message : "malformed DOCTYPE";
    while (!state.message.empty() && (state.message.back() == '\n' || state.message.back() == ' '))
        state.message.pop_back();
}

// Called once the whole DOCTYPE, internal subset included, has been read.
void doctypeEnded(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    stateOf(context).reachedEnd = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

// The text handed to libxml2 as it asks for it.
struct TextSource {
    std::string_view text;
    std::size_t at;
};

int readSlice(void* context, char* buffer, int length) {
    auto& source = *static_cast<TextSource*>(context);
    const std::size_t size =
        std::min(static_cast<std::size_t>(std::max(length, 0)), source.text.size() - source.at);
    std::memcpy(buffer, source.text.data() + source.at, size);
    source.at += size;
    return static_cast<int>(size);
}

// The byte offset of libxml2's line and column (which counts characters from 1).
std::size_t offsetOf(std::string_view text, int line, int column) {
    std::size_t at = 0;
    for (int l = 1; l < line && at < text.size(); ++l) {
        const std::size_t lineEnd = text.find('\n', at);
        if (lineEnd == std::string_view::npos) return text.size();
        at = lineEnd + 1;
    }
    for (int c = 1; c < column && at < text.size(); ++c) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return std::min(at, text.size());
}

}  // namespace

std::optional<WellFormednessFault> findDocumentTypeFault(std::string_view text) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });

    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    xmlSAXVersion(&handler, 2);
    handler.externalSubset = doctypeEnded;
    handler.serror = noteError;
    handler.error = nullptr;
    handler.warning = nullptr;
    handler.fatalError = nullptr;

    CheckState state;
    TextSource source{text, 0};
    // Read in slices on demand, so that a long document after a short DOCTYPE is never read
    // (libxml2 would copy a text given whole); and pulled, not pushed, since libxml2's push
    // reading looks for the subset's end by a rougher rule of its own.
    // libxml2 tells UTF-8 from the first bytes itself, skipping a byte order mark once.
    xmlParserCtxtPtr context = xmlCreateIOParserCtxt(&handler, nullptr, readSlice, nullptr, &source,
                                                     XML_CHAR_ENCODING_NONE);
    if (context == nullptr) return WellFormednessFault{0, "out of memory checking the DOCTYPE"};
    context->_private = &state;
    xmlCtxtUseOptions(context, XML_PARSE_NONET | XML_PARSE_IGNORE_ENC | XML_PARSE_NOWARNING);
    xmlParseDocument(context);
    if (context->myDoc != nullptr) xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
    xmlFreeParserCtxt(context);

    if (state.failed)
        return WellFormednessFault{offsetOf(text, state.line, state.column),
                                   "malformed DOCTYPE: " + state.message};
    if (!state.reachedEnd) return WellFormednessFault{text.size(), "the DOCTYPE is not closed"};
    return std::nullopt;
}

}  // namespace pelmatic
