#pragma once

#include <string>
#include <string_view>

namespace pelmatic {

// Turns an answer's bytes into UTF-8 text. The encoding is taken from the charset of the
// Content-Type header, else the byte order mark, else the XML declaration's encoding, else
// UTF-8. UTF-8, UTF-16 (LE/BE), ISO-8859-1, windows-1252 and US-ASCII are understood; an
// unknown name falls back to UTF-8, and bytes that do not decode become U+FFFD. A byte order
// mark is not part of the text.
std::string decodeResponseBody(std::string_view body, std::string_view contentType);

// The same, decoding body where it lies: an answer that is already valid UTF-8 (the common
// case) keeps its buffer, so a large answer is never held twice.
void decodeResponseBodyInPlace(std::string& body, std::string_view contentType);

}  // namespace pelmatic
