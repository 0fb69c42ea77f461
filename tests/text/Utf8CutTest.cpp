#include <gtest/gtest.h>

#include <string_view>

#include "text/Utf8.h"

namespace {

using pelmatic::utf8::cutAtBoundary;
using pelmatic::utf8::firstCharacters;

// "aé€𝄞": one character of each length, 1 + 2 + 3 + 4 bytes.
constexpr std::string_view mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";

struct CutCase {
    std::size_t maxBytes;
    std::size_t kept;
};

TEST(Utf8Cut, NeverEndsInHalfACharacter) {
    // Every limit from nothing to past the end: the cut falls at the last character boundary
    // at or before it.
    const CutCase cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3},   {5, 3},
                             {6, 6}, {7, 6}, {8, 6}, {9, 6}, {10, 10}, {11, 10}};
    for (const CutCase& c : cases) {
        EXPECT_EQ(cutAtBoundary(mixed, c.maxBytes), mixed.substr(0, c.kept)) << c.maxBytes;
    }
}

TEST(Utf8Cut, CountsCharactersNotBytes) {
    const CutCase cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 6}, {4, 10}, {5, 10}};
    for (const CutCase& c : cases) {
        EXPECT_EQ(firstCharacters(mixed, c.maxBytes), mixed.substr(0, c.kept)) << c.maxBytes;
    }
    // A stray continuation byte at the start is no character of its own: it stays with the
    // character it follows, so nothing is ever cut out of the middle of a sequence.
    EXPECT_EQ(firstCharacters("\x80"
                              "ab",
                              1),
              "\x80"
              "a");
    EXPECT_EQ(firstCharacters("", 3), "");
}

}  // namespace
