#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "text/TextDecoder.h"

// What an answer says about its own encoding, and whether what it says agrees with itself.
namespace pelmatic {

// The encoding an answer is read in, by the rules of RFC 7303.
struct EncodingChoice {
    std::string charset;  // as named by its source
    CharsetSource source = CharsetSource::None;
    std::size_t skip = 0;  // bytes of a byte order mark to leave out
    // Named by the XML declaration as read byte by byte: where the name begins, after skip.
    std::optional<std::size_t> namedAt;
};

// A byte order mark, else the Content-Type's charset, else UTF-16 by the document's first
// characters, else the XML declaration's encoding, else UTF-8.
EncodingChoice chooseEncoding(std::string_view body, std::string_view contentType);

// An XML declaration that names another encoding than the one its answer is in.
struct Disagreement {
    std::string reason;
    // Where the declaration's encoding name begins: in the bytes after the byte order mark
    // when inBytes, else in the head that was read.
    std::size_t offset = 0;
    bool inBytes = false;
};

// head is the answer's start decoded in the chosen encoding (valid UTF-8). A byte order mark
// or UTF-16 shown by the first characters must agree with the declaration's encoding, and a
// declaration read byte by byte must read the same once decoded in the encoding it names. A
// Content-Type charset outranks the declaration (RFC 7303): nothing is held against it.
std::optional<Disagreement> disagreement(const EncodingChoice& choice, std::string_view head);

// The encoding an XML declaration at a text's start names, read as ASCII, and where the name
// begins in the text. The declaration is short; it is never looked for past its end or the
// first kilobyte.
struct NamedEncoding {
    std::string_view name;
    std::size_t offset;
};
std::optional<NamedEncoding> declaredEncoding(std::string_view text);

// The bytes at an answer's start that hold its XML declaration, whatever the encoding.
constexpr std::size_t declarationBytes = 4096;

bool isUtf8Name(std::string_view name);
// XML's EncName: [A-Za-z] ([A-Za-z0-9._] | '-')*. Only such a name reaches iconv, which would
// otherwise read a name with stray bytes in it as the one it resembles.
bool isEncodingName(std::string_view name);
// The name to give iconv: UTF-16 with no order named takes it from the first character,
// which is almost always ASCII ('<' or white space); iconv alone would assume big-endian.
std::string iconvName(std::string_view charset, std::string_view bytes);
// The bytes of one code unit: an ASCII character's length in the encoding.
std::size_t codeUnitSize(std::string_view iconvCharset);
// Whether every byte below 0x80 is that ASCII character and nothing else, and every
// character one byte. (Not so for Shift_JIS, whose second bytes may look like ASCII, nor for
// stateful or multi-byte encodings.)
bool isAsciiCompatibleSingleByte(std::string_view charset);

}  // namespace pelmatic
