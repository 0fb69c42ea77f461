#include "text/TextDecoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace pelmatic {
namespace {

using namespace std::string_literals;

struct DecodeCase {
    const char* name;
    std::string contentType;
    std::string body;
    std::string expected;
};

const std::string fffd = "\xEF\xBF\xBD";
const std::string eAcute = "\xC3\xA9";  // é
const std::string euro = "\xE2\x82\xAC";

std::string utf16le(std::string_view ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

std::string utf16be(std::string_view ascii) {
    std::string out;
    for (char c : ascii) out += std::string{'\0', c};
    return out;
}

const std::vector<DecodeCase>& decodeCases() {
    static const std::vector<DecodeCase> cases = {
        // Where the encoding comes from, in order: header, byte order mark, declaration, UTF-8.
        {"no hint is UTF-8", "", "<a>" + eAcute + "</a>", "<a>" + eAcute + "</a>"},
        {"header charset, any case and quoted", "text/xml; Charset=\"ISO-8859-1\"", "<a>\xE9</a>",
         "<a>" + eAcute + "</a>"},
        {"header charset among other parameters", "text/xml; q=1 ; charset = latin1 ", "\xE9",
         eAcute},
        {"header wins over the declaration", "text/xml; charset=iso-8859-1",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xC3\xA9</a>",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xC3\x83\xC2\xA9</a>"},
        {"unknown header charset leaves it to the declaration", "text/xml; charset=x-klingon",
         "<?xml version='1.0' encoding='iso-8859-1'?><a>\xE9</a>",
         "<?xml version='1.0' encoding='iso-8859-1'?><a>" + eAcute + "</a>"},
        {"declaration in double quotes", "text/xml",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>" + eAcute + "</a>"},
        {"declaration in single quotes, spaced", "",
         "<?xml version='1.0' encoding = 'windows-1252' ?><a>\x80</a>",
         "<?xml version='1.0' encoding = 'windows-1252' ?><a>" + euro + "</a>"},
        {"unknown declared encoding is UTF-8", "",
         "<?xml version=\"1.0\" encoding=\"x-klingon\"?><a>" + eAcute + "</a>",
         "<?xml version=\"1.0\" encoding=\"x-klingon\"?><a>" + eAcute + "</a>"},
        {"declared UTF-16 in single bytes is UTF-8", "",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>" + eAcute + "</a>",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>" + eAcute + "</a>"},
        {"encoding word outside the declaration is ignored", "",
         "<?xml version=\"1.0\"?><a encoding=\"iso-8859-1\">" + eAcute + "</a>",
         "<?xml version=\"1.0\"?><a encoding=\"iso-8859-1\">" + eAcute + "</a>"},

        // Byte order marks: they choose the encoding and are not part of the text.
        {"UTF-8 mark", "", "\xEF\xBB\xBF<a/>", "<a/>"},
        {"UTF-8 mark with a UTF-8 header", "text/xml; charset=utf-8", "\xEF\xBB\xBF<a/>", "<a/>"},
        {"UTF-8 mark wins over the declaration", "",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>" + eAcute + "</a>",
         "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>" + eAcute + "</a>"},
        {"UTF-16LE mark", "", "\xFF\xFE" + utf16le("<a/>"), "<a/>"},
        {"UTF-16BE mark", "text/xml", "\xFE\xFF" + utf16be("<a/>"), "<a/>"},
        {"UTF-16 header takes the order from the mark", "text/xml; charset=utf-16",
         "\xFE\xFF" + utf16be("<a/>"), "<a/>"},
        {"UTF-16LE header drops its mark", "text/xml; charset=UTF-16LE",
         "\xFF\xFE" + utf16le("<a/>"), "<a/>"},

        // UTF-16 without a mark.
        {"UTF-16LE by its first characters", "", utf16le("<?xml version=\"1.0\"?><a/>"),
         "<?xml version=\"1.0\"?><a/>"},
        {"UTF-16BE by its first characters", "", utf16be("<?xml version=\"1.0\"?><a/>"),
         "<?xml version=\"1.0\"?><a/>"},
        {"UTF-16 header, big-endian text", "text/xml; charset=utf-16", utf16be("<a/>"), "<a/>"},
        {"UTF-16 header, little-endian text", "text/xml; charset=utf-16", utf16le("<a/>"), "<a/>"},
        {"UTF-16 beyond the first plane", "text/xml; charset=utf-16le",
         "\x3D\xD8\x00\xDE"s + utf16le("!"), "\xF0\x9F\x98\x80!"},
        {"UTF-16 non-ASCII below the surrogates", "text/xml; charset=utf-16be", "\x00\xE9\x20\xAC"s,
         eAcute + euro},
        {"UTF-16 lone high surrogate", "text/xml; charset=utf-16le", "\x3D\xD8"s + utf16le("x"),
         fffd + "x"},
        {"UTF-16 lone low surrogate", "text/xml; charset=utf-16le", "\x00\xDE"s + utf16le("x"),
         fffd + "x"},
        {"UTF-16 high surrogate at the end", "text/xml; charset=utf-16le",
         utf16le("x") + "\x3D\xD8", "x" + fffd},
        {"UTF-16 odd trailing byte", "text/xml; charset=utf-16le", utf16le("ab") + "c",
         "ab" + fffd},

        // Single-byte encodings.
        {"ISO-8859-1 keeps 0x80 as U+0080", "text/xml; charset=iso-8859-1", "\x80\xFF",
         "\xC2\x80\xC3\xBF"},
        {"windows-1252 quotes, dashes and euro", "text/xml; charset=windows-1252",
         "\x80 \x93q\x94 \x96 \x85 \x9F \xE9",
         euro + " \xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\x93 " + "\xE2\x80\xA6 \xC5\xB8 " + eAcute},
        {"cp1252 alias; undefined bytes stay C1 controls", "text/xml; charset=cp1252",
         "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        {"US-ASCII: bytes above 0x7F do not decode", "text/xml; charset=us-ascii", "a\xE9z",
         "a" + fffd + "z"},
        {"ascii alias", "text/xml; charset=ASCII", "ok\x80", "ok" + fffd},

        // UTF-8 as it comes: valid text passes unchanged, each ill-formed part is one U+FFFD.
        {"empty body", "", "", ""},
        {"all lengths of valid UTF-8", "", "a" + eAcute + euro + "\xF0\x9F\x98\x80",
         "a" + eAcute + euro + "\xF0\x9F\x98\x80"},
        {"stray byte", "",
         "a\xFF"
         "b",
         "a" + fffd + "b"},
        {"stray byte after a long ASCII run", "", std::string(37, 'a') + "\x80",
         std::string(37, 'a') + fffd},
        {"truncated sequence at the end", "", "x\xE2\x82", "x" + fffd},
        {"truncated sequence before ASCII", "", "\xE2\x28\xA1", fffd + "(" + fffd},
        {"overlong form", "", "\xC0\xAF", fffd + fffd},
        {"overlong three-byte form", "", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"encoded surrogate", "", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"NUL stays a character", "", "a\0b"s, "a\0b"s},
    };
    return cases;
}

TEST(TextDecoder, DecodesByHeaderMarkDeclarationOrUtf8) {
    for (const DecodeCase& c : decodeCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeResponseBody(c.body, c.contentType), c.expected);
        std::string inPlace = c.body;
        decodeResponseBodyInPlace(inPlace, c.contentType);
        EXPECT_EQ(inPlace, c.expected);
    }
}

// Whatever the bytes and the encoding, the text that comes out is valid UTF-8: decoding it
// again as UTF-8 changes nothing.
TEST(TextDecoder, AnyBytesDecodeToValidUtf8) {
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 40);
    for (const char* charset :
         {"utf-8", "utf-16le", "utf-16be", "iso-8859-1", "windows-1252", "us-ascii", ""}) {
        SCOPED_TRACE(charset);
        const std::string contentType = std::string("text/xml; charset=") + charset;
        for (int round = 0; round < 2000; ++round) {
            std::string bytes(static_cast<std::size_t>(length(random)), '\0');
            for (char& b : bytes) b = static_cast<char>(byte(random));
            const std::string text = decodeResponseBody(bytes, contentType);
            ASSERT_EQ(decodeResponseBody(text, "text/xml; charset=utf-8"), text);
        }
    }
}

}  // namespace
}  // namespace pelmatic
