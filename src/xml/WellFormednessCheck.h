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

// The first place where text breaks the grammar of XML 1.0 (fifth edition) or one of its
// well-formedness rules, or uses a reference but the five predefined entities and character
// references to characters XML allows (entities declared in a DOCTYPE are never expanded, so a
// document that uses one is refused). Expects a text the parser has accepted, so that every end
// tag matches its start tag, and in which findForbiddenCharacter found nothing; linear in its
// length.
std::optional<WellFormednessFault> findMarkupFault(std::string_view text);

}  // namespace pelmatic
