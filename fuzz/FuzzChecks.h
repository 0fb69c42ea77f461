#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Property checks shared by the fuzz targets. Each is written independently of the code it
// checks, in the plainest way, so that the two do not share a mistake.
namespace pelmatic::fuzz {

// Stops the run (libFuzzer then saves the input) when a property does not hold.
void require(bool holds, const char* property);

// Decodes one UTF-8 sequence at text[at]; returns its length and sets codePoint, or returns 0
// when the bytes there are not well-formed UTF-8.
std::size_t decodeUtf8(std::string_view text, std::size_t at, std::uint32_t& codePoint);

bool isValidUtf8(std::string_view text);

// Whether XML 1.0 lets a document carry the code point at all.
bool isXmlChar(std::uint32_t codePoint);

// Whether text is valid UTF-8 and every character is one that XML allows.
bool isCarriableText(std::string_view text);

// What an XML parser gives back for a typed value that was written as character data: bytes
// that are not UTF-8 and characters XML cannot carry are gone, and "\r\n" and a lone "\r"
// read as "\n".
std::string asReadBack(std::string_view typed);

}  // namespace pelmatic::fuzz
