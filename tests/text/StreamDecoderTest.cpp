#include "text/StreamDecoder.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

namespace pelmatic {
namespace {

using namespace std::string_literals;

std::string times(std::size_t count, const std::string& unit) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

// The stream is read in chunks of 64 KiB: these inputs are longer, and put a character, or a
// stateful encoding's shift, across a chunk's end.
TEST(StreamDecoder, ReadsAcrossChunksAndStopsWhereTheTextDoes) {
    const std::string sun = "\xE6\x97\xA5";  // 日
    const std::string grin = "\xF0\x9F\x98\x80";
    const struct {
        const char* name;
        const char* encoding;
        std::string bytes;
        std::string text;
        std::string problemAt;  // empty when the whole stream is text
    } cases[] = {
        // One shift to JIS X 0208 for all of it: its two-byte characters run on past the first
        // chunk, one of them cut by the chunk's end (3 + an even count is odd).
        {"ISO-2022-JP shifted across chunks", "ISO-2022-JP",
         "\x1b$B" + times(40'000, "F|") + "\x1b(B\nz", times(40'000, sun) + "\nz", ""},
        {"a UTF-16 surrogate pair cut by the chunk's end", "UTF-16LE",
         times(32'767, "a\0"s) + "\x3D\xD8\x00\xDE"s + "b\0"s,
         std::string(32'767, 'a') + grin + "b", ""},
        {"a byte the encoding lacks", "windows-1252",
         "ab\nc\x81"
         "d",
         "ab\nc", "line 2, column 2"},
        {"half a character at the end", "UTF-16LE", times(40'000, "a\0"s) + "\n\0x"s,
         std::string(40'000, 'a') + "\n", "line 2, column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream source(c.bytes);
        StreamDecoder decoder(source, c.encoding);
        const std::string text{std::istreambuf_iterator<char>(decoder.stream()), {}};
        // Compared whole, told by size: the texts are too long to print.
        EXPECT_TRUE(text == c.text) << text.size() << " bytes, not " << c.text.size();
        EXPECT_EQ(decoder.failed(), !c.problemAt.empty());
        EXPECT_NE(decoder.problem().find(c.problemAt), std::string::npos) << decoder.problem();
    }
}

TEST(StreamDecoder, AnEncodingNobodyKnowsIsRefusedAtOnce) {
    std::istringstream source("a");
    EXPECT_THROW(StreamDecoder(source, "x-klingon"), std::invalid_argument);
}

}  // namespace
}  // namespace pelmatic
