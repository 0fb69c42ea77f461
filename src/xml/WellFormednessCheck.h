#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelmatic {

// Where a document breaks a rule of XML that the parser itself does not enforce, and which.
struct WellFormednessFault {
    std::size_t offset = 0;  // byte offset into the checked text
    std::string reason;
};

// The first character that XML 1.0 does not allow anywhere in a document: a NUL or another C0
// control but tab, line feed and carriage return, U+FFFE or U+FFFF, or bytes that are not
// well-formed UTF-8. One pass over the text, eight ASCII bytes at a time.
std::optional<WellFormednessFault> findForbiddenCharacter(std::string_view text);

// The first reference in the content or an attribute value from rootStart (the '<' of the root
// element) to the end that is not one of the five predefined entities or a character reference
// to a character XML allows; also a '&' that begins no reference at all. Entities declared in a
// DOCTYPE count as undefined: none is ever expanded, so a document that uses one is refused
// rather than shown with a hole in it. '&' inside comments, CDATA sections and processing
// instructions is literal text. Expects a text the parser has accepted; linear in its length,
// and no more than one search for '&' when the text has none.
std::optional<WellFormednessFault> findUndefinedReference(std::string_view text,
                                                          std::size_t rootStart);

}  // namespace pelmatic
