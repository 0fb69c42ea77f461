#pragma once

#include <atomic>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace pelmatic {

// Where the charset that decoded an answer came from.
enum class CharsetSource { None, ByteOrderMark, Header, Declaration, Default };

// Why an answer's bytes are not text.
enum class TextDecodeFailure {
    Undecodable,      // bytes the encoding cannot read (surrogates written in UTF-8 among them)
    CutOff,           // the bytes end inside a character
    UnknownEncoding,  // an encoding the system's iconv does not know
    // The byte order mark, or the bytes themselves, are not in the encoding the XML
    // declaration names.
    ContradictoryEncoding,
    Cancelled,  // the caller's cancel flag was set while decoding
    TooLarge,   // the text passed DecodeBounds::maxTextBytes before the bytes ended
};

// Why an answer's bytes are not text, and where: line and column (from 1, the column counted
// in bytes of the decoded text, as the XML parser counts) of the first byte that failed, and
// its offset in the bytes as received.
struct TextDecodeError {
    TextDecodeFailure kind = TextDecodeFailure::Undecodable;
    std::string reason;
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t byteOffset = 0;
};

// An answer's text and how it was read. text is always valid UTF-8 without a byte order mark.
// When error is set the bytes were not all text: text then holds, only for a look, the text
// before the first byte that failed (at most DecodeBounds::maxLookBytes of it) followed by one
// U+FFFD where the decoding stopped, so that it can never be read as a whole document.
struct DecodedText {
    std::string text;
    std::string charset;  // the encoding's name as the answer gave it, "UTF-8" by default
    CharsetSource source = CharsetSource::None;
    std::optional<TextDecodeError> error;
    // Whether text is the body exactly as received (UTF-8 without a byte order mark).
    bool sameAsBytes = false;
};

// What a decoding may take.
struct DecodeBounds {
    // The most text kept of an answer that is not text.
    std::size_t maxLookBytes = std::numeric_limits<std::size_t>::max();
    // Once set (from any thread), the decoding ends within milliseconds with a Cancelled error
    // and no text.
    const std::atomic<bool>* cancel = nullptr;
    // The most text an answer may become: past it (by at most a few hundred kilobytes) the
    // decoding ends with a TooLarge error and no text, so that bytes that would become many
    // times their size are never decoded whole.
    std::size_t maxTextBytes = std::numeric_limits<std::size_t>::max();
};

// Decodes an answer's bytes by the rules of RFC 7303: a byte order mark, else the charset of
// the Content-Type, else the XML declaration's encoding (or UTF-16 recognised by its first
// characters), else UTF-8. Every encoding the system's iconv knows is read. As XML requires,
// these are errors: bytes the encoding cannot decode, an encoding nobody knows, and an XML
// declaration that names an encoding other than the one its byte order mark or its own bytes
// show (a Content-Type charset outranks the declaration and is never held against it).
// Decoding stops at the first byte that fails, in time linear in the bytes before it.
// When the text is the bytes exactly (UTF-8 without a byte order mark) it takes body's
// buffer, leaving body empty, so a large answer is never copied; otherwise body is left as it
// was.
DecodedText decodeAnswer(std::string& body, std::string_view contentType,
                         const DecodeBounds& bounds = {});

// Holds the text kept of an answer that is not text to maxBytes: a longer one is cut between
// characters to end in one U+FFFD within them.
void boundLook(std::string& look, std::size_t maxBytes);

// The text of decodeAnswer alone (for callers that only look).
std::string decodeResponseBody(std::string_view body, std::string_view contentType);
void decodeResponseBodyInPlace(std::string& body, std::string_view contentType);

}  // namespace pelmatic
