/*
 * Counts the start tags of an XML text with libxml2 and with expat. Each function hands its parser
 * the address of a local counter, the callback adds one per element, and the count is returned
 * only if the whole text parsed as well formed.
 */
#include "BareParsers.h"

#include <expat.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstring>

namespace pelmatic::bench {

namespace {

void countLibxml2(void* context, const xmlChar*, const xmlChar**) {
    ++*static_cast<std::size_t*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

void countExpat(void* data, const XML_Char*, const XML_Char**) {
    ++*static_cast<std::size_t*>(data);
}

}  // namespace

std::size_t libxml2ElementCount(std::string_view text) {
    std::size_t elements = 0;
    xmlParserCtxtPtr context = xmlCreateMemoryParserCtxt(text.data(), int(text.size()));
    if (context == nullptr) return 0;
    xmlCtxtUseOptions(context, XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR |
                                   XML_PARSE_NOWARNING | XML_PARSE_SAX1);
    // Clears the default handlers, so no tree is built. It has to follow the options, which may
    // set handlers themselves, and come before the one handler that counts.
    std::memset(context->sax, 0, sizeof(xmlSAXHandlerV1));
    context->sax->startElement = countLibxml2;
    context->_private = &elements;
    xmlParseDocument(context);
    const bool wellFormed = context->wellFormed != 0;
    if (context->myDoc != nullptr) xmlFreeDoc(context->myDoc);
    xmlFreeParserCtxt(context);
    return wellFormed ? elements : 0;
}

std::size_t expatElementCount(std::string_view text) {
    std::size_t elements = 0;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr) return 0;
    XML_SetUserData(parser, &elements);
    XML_SetStartElementHandler(parser, countExpat);
    // The last argument marks this as the final piece, so an element left open is an error and the
    // partial count is dropped.
    const bool wellFormed = XML_Parse(parser, text.data(), int(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return wellFormed ? elements : 0;
}

}  // namespace pelmatic::bench
