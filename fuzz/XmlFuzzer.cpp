// Any text as a document: loadXML takes it exactly when expat takes it as well-formed XML 1.0
// (unless it refers to an entity other than the five predefined ones, which loadXML always
// refuses), and when both take it they read the same element names and the same text. A
// refusal leaves no root and says why and where.
#include <cstdint>
#include <string_view>

#include "FuzzChecks.h"
#include "ReferenceParser.h"
#include "xml/XmlDocument.h"

using pelmatic::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    pelmatic::XmlDocument document;
    const bool loaded = document.loadXML(text);
    require(loaded == document.hasRoot(), "a load that worked has a root, a failed one none");
    if (!loaded) {
        const pelmatic::XmlParseError& error = document.lastError();
        require(!error.reason.empty() && error.line >= 1 && error.column >= 1 &&
                    error.offset <= text.size(),
                "a failed load says why and where, within the text");
    }
    pelmatic::fuzz::compareWithReference(text, document);
    return 0;
}
