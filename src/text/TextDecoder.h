#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelmatic {

// Where the charset that decoded an answer came from.
enum class CharsetSource { None, ByteOrderMark, Header, Declaration, Default };

// Why an answer's bytes are not text, and where: line and column (from 1, the column counted
// in bytes of the decoded text, as the XML parser counts) of the first byte that failed, and
// its offset in the bytes as received.
struct TextDecodeError {
    std::string reason;
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t byteOffset = 0;
};

// An answer's text and how it was read. text is always valid UTF-8 without a byte order mark;
// when error is set the bytes were not all text, and text shows them with U+FFFD in place of
// what failed, only for a look.
struct DecodedText {
    std::string text;
    std::string charset;  // the encoding's name as the answer gave it, "UTF-8" by default
    CharsetSource source = CharsetSource::None;
    std::optional<TextDecodeError> error;
    // Whether text is the body exactly as received (UTF-8 without a byte order mark).
    bool sameAsBytes = false;
};

// Decodes an answer's bytes by the rules of RFC 7303: a byte order mark, else the charset of
// the Content-Type, else the XML declaration's encoding (or UTF-16 recognised by its first
// characters), else UTF-8. Every encoding the system's iconv knows is read. Bytes the encoding
// cannot decode and an encoding nobody knows are errors, as XML requires. When the text is
// the bytes exactly (UTF-8 without a byte order mark) it takes body's buffer, leaving body
// empty, so a large answer is never copied; otherwise body is left as it was.
DecodedText decodeAnswer(std::string& body, std::string_view contentType);

// The text of decodeAnswer alone (for callers that only look).
std::string decodeResponseBody(std::string_view body, std::string_view contentType);
void decodeResponseBodyInPlace(std::string& body, std::string_view contentType);

}  // namespace pelmatic
