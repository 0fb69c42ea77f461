#pragma once

#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "xml/ContextNames.h"

namespace pelmatic {

class ParserMemoryMeter;

// What a parse asks of the context it runs in: the handler of its events, the options, and
// where the document is read from.
struct ParserSetup {
    const xmlSAXHandler* handler;
    int options;
    xmlInputReadCallback read;
    void* source;
    void* owner;  // the context's _private, set before libxml2 may tell it anything
};

// The libxml2 parser context of one parse. Making one (its table of names, its stacks, its
// copy of the handler) and freeing it again costs about a tenth of the parse of a small
// answer, so each thread keeps the last context it used, reset, for its next parse.
//
// A kept context's table of names still holds the names of the documents before, so it is
// bounded far tighter (keptNameBytes) than the names a document may have (nameBytes). A parse
// in a kept context decides only when the document loads: every refusal, the tight bound's
// among them, is parsed again in a fresh context of the full bound (a OneOff), never kept.
class ParserContext {
  public:
    enum class Kind { Kept, OneOff };

    // libxml2 2.9 keeps names in a table whose buckets stop growing at a few thousand, and
    // checks a tag's attributes for repeats pair by pair, so its time grows with the square of
    // the distinct names of a document (400,000 take seconds). The names a document may have
    // are bounded by their bytes instead; the service's answers have a few dozen. At the bound
    // a parse takes less time than that of an ordinary 8 MB answer.
    static constexpr std::size_t nameBytes = 16 << 10;
    // The names of an answer, and of a request, which are mostly the same, take about 1 KB.
    static constexpr std::size_t keptNameBytes = 4 << 10;

    ParserContext(Kind kind, const ParserSetup& setup);
    ~ParserContext();
    ParserContext(const ParserContext&) = delete;
    ParserContext& operator=(const ParserContext&) = delete;

    // Null when memory ran out making it.
    xmlParserCtxtPtr get() const { return context_; }
    // The names met in the context, by this parse and, in a kept one, the parses before.
    ContextNames& names() { return *names_; }

    // Ends the parse: the context is reset and kept for the thread's next parse when the parse
    // ended soundly and the context holds little, and freed otherwise. The meter is the parse's.
    void finish(bool sound, const ParserMemoryMeter& meter);

    // What the thread's kept context holds, for the meter of the parse that takes it over.
    static std::size_t keptBytes();

  private:
    void free();

    Kind kind_;
    std::uint32_t parses_ = 0;  // the parses the context ran before this one
    xmlParserCtxtPtr context_ = nullptr;
    std::unique_ptr<ContextNames> names_;
};

}  // namespace pelmatic
