#pragma once

#include <cstddef>
#include <string>

#include "text/TextDecoder.h"

namespace pelmatic {

// A whole answer as it arrived and as it reads.
struct HttpResponse {
    long status = 0;
    std::string reasonPhrase;  // "OK", "Not Found", ...; empty if the server sent none
    // The header block as received, status line first, each line ending in CRLF (of the last
    // answer, when a 1xx answer came before it).
    std::string headerBlock;
    std::string contentType;    // the Content-Type header's value, empty without one
    std::size_t wireBytes = 0;  // the body's size as it arrived (after de-chunking)
    // The body as received. Empty when decoded.sameAsBytes: the text is then the bytes, so a
    // large answer is never held twice.
    std::string rawBody;
    // The body read as text, with the charset used and any decoding error.
    DecodedText decoded;

    // The body as received, whichever member holds it.
    const std::string& bodyBytes() const { return decoded.sameAsBytes ? decoded.text : rawBody; }
};

}  // namespace pelmatic
