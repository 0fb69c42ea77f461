#include "xml/ParserContext.h"

#include <libxml/dict.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>

#include <cstdint>
#include <utility>

#include "xml/ParserMemory.h"

namespace pelmatic {

namespace {

// A context holding more than this after its reset (stacks grown by deep nesting, a table of
// many names) is freed rather than kept: an answer's leaves about 12 KB.
constexpr std::size_t keptBytesLimit = 64 << 10;
// libxml2 numbers each input a context is given in a signed int that only grows: a context is
// retired long before it could run over (a batch of a billion records on one thread).
constexpr std::uint32_t parsesPerContext = 1u << 20;

struct KeptContext {
    xmlParserCtxtPtr context = nullptr;
    std::unique_ptr<ContextNames> names;  // freed with the context, whose names they point to
    std::size_t bytes = 0;                // what it held after its reset
    std::uint32_t parses = 0;             // it has run
    ~KeptContext() {
        if (context) xmlFreeParserCtxt(context);
    }
};

thread_local KeptContext kept;

xmlParserCtxtPtr makeContext(const ParserSetup& setup, std::size_t nameBytes) {
    xmlParserCtxtPtr context =
        xmlCreateIOParserCtxt(const_cast<xmlSAXHandler*>(setup.handler), nullptr, setup.read,
                              nullptr, setup.source, XML_CHAR_ENCODING_UTF8);
    if (context == nullptr) return nullptr;
    context->_private = setup.owner;
    xmlCtxtUseOptions(context, setup.options);
    xmlDictSetLimit(context->dict, nameBytes);
    return context;
}

// Gives a reset context its next document, as xmlCreateIOParserCtxt gives a new one.
bool pushInput(xmlParserCtxtPtr context, const ParserSetup& setup) {
    xmlParserInputBufferPtr buffer =
        xmlParserInputBufferCreateIO(setup.read, nullptr, setup.source, XML_CHAR_ENCODING_UTF8);
    if (buffer == nullptr) return false;
    xmlParserInputPtr input = xmlNewIOInputStream(context, buffer, XML_CHAR_ENCODING_UTF8);
    if (input == nullptr) {
        xmlFreeParserInputBuffer(buffer);
        return false;
    }
    return inputPush(context, input) >= 0;  // a failed push frees the input itself
}

}  // namespace

ParserContext::ParserContext(Kind kind, const ParserSetup& setup) : kind_(kind) {
    if (kind == Kind::Kept && kept.context) {
        context_ = std::exchange(kept.context, nullptr);
        names_ = std::move(kept.names);
        kept.bytes = 0;
        parses_ = kept.parses;
        context_->_private = setup.owner;
        if (!pushInput(context_, setup)) free();
        return;
    }
    names_ = std::make_unique<ContextNames>();
    context_ = makeContext(setup, kind == Kind::Kept ? keptNameBytes : nameBytes);
}

ParserContext::~ParserContext() { free(); }

void ParserContext::free() {
    if (context_ == nullptr) return;
    if (context_->myDoc) xmlFreeDoc(context_->myDoc);
    context_->myDoc = nullptr;
    xmlFreeParserCtxt(context_);
    context_ = nullptr;
    names_.reset();
}

void ParserContext::finish(bool sound, const ParserMemoryMeter& meter) {
    if (context_ == nullptr) return;
    if (!sound || kind_ != Kind::Kept || kept.context || ++parses_ >= parsesPerContext)
        return free();
    // The reset frees the document's input and whatever else the parse left behind.
    xmlCtxtReset(context_);
    context_->_private = nullptr;
    if (meter.heldBytes() > keptBytesLimit) return free();
    kept.context = std::exchange(context_, nullptr);
    kept.names = std::move(names_);
    kept.bytes = meter.heldBytes();
    kept.parses = parses_;
}

std::size_t ParserContext::keptBytes() { return kept.bytes; }

}  // namespace pelmatic
