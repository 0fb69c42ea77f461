/*
 * Checks decodeAnswer() from outside, by the text, the charset source and the error it gives for
 * raw bytes and a Content-Type. One table holds answers that are text, another those that must be
 * refused, with the exact position of the failure. Further tests cover long ASCII runs, the bounds
 * on the kept look and on the whole text, cancelling, and random bytes. Since decodeAnswer() may
 * empty the string it is given, the tests pass it a copy wherever they need the bytes afterwards.
 * The last test covers the ASCII case helpers.
 */
#include "text/TextDecoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "text/AsciiCase.h"

namespace pelmatic {
namespace {

using namespace std::string_literals;

// U+FFFD in UTF-8, the mark that closes the text kept of an undecodable answer; its three bytes
// count towards the look's bound.
const std::string fffd = "\xEF\xBF\xBD";
const std::string eAcute = "\xC3\xA9";  // é
const std::string euro = "\xE2\x82\xAC";

// Right for ASCII only, where the code unit is the character with a zero high byte: < becomes 3C
// 00.
std::string utf16le(std::string_view ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

std::string utf32le(std::string_view ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0', '\0', '\0'};
    return out;
}

// The zero byte comes first here: < becomes 00 3C.
std::string utf16be(std::string_view ascii) {
    std::string out;
    for (char c : ascii) out += std::string{'\0', c};
    return out;
}

struct DecodeCase {
    const char* name;
    std::string contentType;
    // The bytes as received. Literals that hold a NUL carry the s suffix, because a string made
    // from a plain char pointer would end at the first one.
    std::string body;
    // UTF-8 in each row, without any byte order mark. The UTF-16LE bytes 3D D8 00 DE, for example,
    // are the surrogate pair D83D DE00, which is U+1F600 and comes out as F0 9F 98 80.
    std::string expected;
    // The hint that decided. UTF-16 told by its first characters counts as Declaration, even where
    // the declaration names no encoding.
    CharsetSource source;
};

// Answers that are text: where the encoding comes from and what the text is.
const std::vector<DecodeCase>& decodeCases() {
    using S = CharsetSource;
    // Several rows would give other text if the wrong hint won. Where the header says ISO-8859-1
    // and the declaration utf-8, the bytes C3 A9 must be read as two characters and come out as C3
    // 83 C2 A9. FF FE begins both the UTF-16LE and the UTF-32LE mark, so FF FE 00 00 has to be
    // taken as the longer one. Byte 80 is the euro sign in windows-1252 but U+0080 in ISO-8859-1,
    // so the two must not be treated as one encoding.
    static const std::vector<DecodeCase> cases = {
        // The order of the sources: byte order mark, header, declaration, UTF-8.
        {"no hint is UTF-8", "", "<a>" + eAcute + "</a>", "<a>" + eAcute + "</a>", S::Default},
        {"header charset, any case and quoted", "text/xml; Charset=\"ISO-8859-1\"", "<a>\xE9</a>",
         "<a>" + eAcute + "</a>", S::Header},
        {"header charset among other parameters", "text/xml; q=1 ; charset = latin1 ", "\xE9",
         eAcute, S::Header},
        {"empty header charset is no charset", "text/xml; charset=", "<a/>", "<a/>", S::Default},
        {"header wins over the declaration", "text/xml; charset=iso-8859-1",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xC3\xA9</a>",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xC3\x83\xC2\xA9</a>", S::Header},
        {"declaration in double quotes", "text/xml",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>" + eAcute + "</a>", S::Declaration},
        {"declaration in single quotes, spaced", "",
         "<?xml version='1.0' encoding = 'windows-1252' ?><a>\x80</a>",
         "<?xml version='1.0' encoding = 'windows-1252' ?><a>" + euro + "</a>", S::Declaration},
        {"a header outranks a declaration its bytes are not in", "text/xml; charset=utf-8",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>" + eAcute + "</a>",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>" + eAcute + "</a>", S::Header},
        {"encoding word outside the declaration is ignored", "",
         "<?xml version=\"1.0\"?><a encoding=\"iso-8859-1\">" + eAcute + "</a>",
         "<?xml version=\"1.0\"?><a encoding=\"iso-8859-1\">" + eAcute + "</a>", S::Default},

        // Byte order marks choose the encoding, over any header (RFC 7303), and are no text.
        {"UTF-8 mark", "", "\xEF\xBB\xBF<a/>", "<a/>", S::ByteOrderMark},
        {"UTF-8 mark over a Latin-1 header", "text/xml; charset=ISO-8859-1",
         "\xEF\xBB\xBF<a>" + eAcute + "</a>", "<a>" + eAcute + "</a>", S::ByteOrderMark},
        {"UTF-8 mark with a declaration that agrees", "",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf8\"?><a>" + eAcute + "</a>",
         "<?xml version=\"1.0\" encoding=\"utf8\"?><a>" + eAcute + "</a>", S::ByteOrderMark},
        {"UTF-16LE mark with a declaration of UTF-16 in that order", "",
         "\xFF\xFE" + utf16le("<?xml version='1.0' encoding='UTF-16LE'?><a/>"),
         "<?xml version='1.0' encoding='UTF-16LE'?><a/>", S::ByteOrderMark},
        {"UTF-16BE mark with a declaration of UCS-2", "",
         "\xFE\xFF" + utf16be("<?xml version='1.0' encoding='ISO-10646-UCS-2'?><a/>"),
         "<?xml version='1.0' encoding='ISO-10646-UCS-2'?><a/>", S::ByteOrderMark},
        {"UTF-16LE mark", "", "\xFF\xFE" + utf16le("<a/>"), "<a/>", S::ByteOrderMark},
        {"UTF-16BE mark over a UTF-8 header", "text/xml; charset=utf-8",
         "\xFE\xFF" + utf16be("<a/>"), "<a/>", S::ByteOrderMark},
        {"UTF-32LE mark", "", "\xFF\xFE\0\0<\0\0\0/\0\0\0"s, "</", S::ByteOrderMark},

        // UTF-16 without a mark.
        {"UTF-16LE by its first characters", "", utf16le("<?xml version=\"1.0\"?><a/>"),
         "<?xml version=\"1.0\"?><a/>", S::Declaration},
        {"UTF-16BE by its first characters", "", utf16be("<?xml version=\"1.0\"?><a/>"),
         "<?xml version=\"1.0\"?><a/>", S::Declaration},
        {"UTF-16LE by its first characters, declared so", "",
         utf16le("<?xml version=\"1.0\" encoding=\"utf-16\"?><a/>"),
         "<?xml version=\"1.0\" encoding=\"utf-16\"?><a/>", S::Declaration},
        {"UTF-16 header, big-endian text", "text/xml; charset=utf-16", utf16be("<a/>"), "<a/>",
         S::Header},
        {"UTF-16 header, little-endian text", "text/xml; charset=utf-16", utf16le("<a/>"), "<a/>",
         S::Header},
        {"UTF-16 beyond the first plane", "text/xml; charset=utf-16le",
         "\x3D\xD8\x00\xDE"s + utf16le("!"), "\xF0\x9F\x98\x80!", S::Header},

        // Whatever iconv knows.
        {"windows-1252 quotes, dashes and euro", "text/xml; charset=windows-1252",
         "\x80 \x93q\x94 \x96 \x85 \x9F \xE9",
         euro + " \xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\x93 " + "\xE2\x80\xA6 \xC5\xB8 " + eAcute,
         S::Header},
        {"ISO-8859-1 keeps 0x80 as U+0080", "text/xml; charset=iso-8859-1", "\x80\xFF",
         "\xC2\x80\xC3\xBF", S::Header},
        {"EUC-JP", "text/xml; charset=EUC-JP", "\xC6\xFC\xCB\xDC", "\xE6\x97\xA5\xE6\x9C\xAC",
         S::Header},
        {"Shift_JIS by the declaration", "",
         "<?xml version='1.0' encoding='Shift_JIS'?>\x93\xFA\x96\x7B",
         "<?xml version='1.0' encoding='Shift_JIS'?>\xE6\x97\xA5\xE6\x9C\xAC", S::Declaration},
        {"ISO-2022-JP, a stateful one", "text/xml; charset=ISO-2022-JP", "\x1b$BF|K\\\x1b(B",
         "\xE6\x97\xA5\xE6\x9C\xAC", S::Header},

        // UTF-8 as it comes.
        {"empty body", "", "", "", S::Default},
        {"all lengths of valid UTF-8", "", "a" + eAcute + euro + "\xF0\x9F\x98\x80",
         "a" + eAcute + euro + "\xF0\x9F\x98\x80", S::Default},
        {"NUL stays a character", "", "a\0b"s, "a\0b"s, S::Default},
    };
    return cases;
}

TEST(TextDecoder, DecodesByMarkHeaderDeclarationOrUtf8) {
    for (const DecodeCase& c : decodeCases()) {
        SCOPED_TRACE(c.name);
        // A copy, because the check on body below compares what the call left in it with the
        // original.
        std::string body = c.body;
        const DecodedText decoded = decodeAnswer(body, c.contentType);
        EXPECT_EQ(decoded.text, c.expected);
        EXPECT_EQ(decoded.source, c.source);
        // The message is evaluated only when the check fails, that is when there is an error to
        // read the reason from.
        EXPECT_FALSE(decoded.error.has_value()) << decoded.error->reason;
        // The bytes are kept beside the text exactly when they differ from it.
        EXPECT_EQ(decoded.sameAsBytes, c.body == c.expected);
        // Where text and bytes agree, the caller's string must come back empty, so the answer is
        // not held twice; otherwise it must come back unchanged. The row "UTF-8 mark" is of the
        // second kind: its text lacks the three bytes of the mark.
        EXPECT_EQ(body, decoded.sameAsBytes ? "" : c.body);
    }
}

using F = TextDecodeFailure;

// One refused answer, with its position told twice: as line and column in the decoded text, and as
// an offset in the bytes received.
struct ErrorCase {
    const char* name;
    std::string contentType;
    std::string body;
    // Input that breaks off does not have one kind: E2 82 at the end of UTF-8 is Undecodable,
    // while the odd last byte of UTF-16 is CutOff.
    TextDecodeFailure kind;
    std::size_t line;
    // Counted from 1 in bytes of the UTF-8 text, not in characters. In the Shift_JIS row the two
    // bytes before the failure decode to one character of three bytes, so the column is 4 while
    // the byte offset is 2.
    std::size_t column;
    // Counted from 0 and including the byte order mark, which the column leaves out. In the row
    // "on a later line, after the mark" it is 3 for the mark, 4 for the first line with its
    // newline and 3 for the text before the bad byte: 10.
    std::size_t byteOffset;
    std::string lookText;  // what is kept for a look: the text before the failure, then U+FFFD
};

// Bytes the encoding cannot read, an encoding nobody knows and a declaration that its byte
// order mark or its own bytes contradict are an error at the first byte that fails; the
// decoding stops there and keeps the text before it.
TEST(TextDecoder, BytesThatDoNotDecodeAreAnErrorWithTheirPosition) {
    // A contradiction is reported where the encoding's name begins, so these rows expect column 31
    // whatever the encoding. The offset grows with the character width: 30 in single bytes, 3 + 30
    // = 33 after a UTF-8 mark, 2 + 2 * 30 = 62 after a UTF-16 mark and 4 + 4 * 30 = 124 after a
    // UTF-32 mark.
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"";  // 30 bytes
    // The first literal is split after \xFF because a hexadecimal escape would take the following
    // b as a further digit. C0 AF is a slash spelled in two bytes, F4 90 80 80 would be U+110000
    // and ED A0 80 the surrogate U+D800; UTF-8 allows none of them. A declaration that can be read
    // as ASCII cannot itself be in UTF-16 or in EBCDIC, which is why the last two rows contradict
    // themselves without any mark.
    const std::vector<ErrorCase> cases = {
        {"stray byte", "",
         "a\xFF"
         "b",
         F::Undecodable, 1, 2, 1, "a" + fffd},
        {"on a later line, after the mark", "", "\xEF\xBB\xBF<a>\n xy\x80</a>", F::Undecodable, 2,
         4, 10, "<a>\n xy" + fffd},
        {"truncated sequence at the end", "", "x\xE2\x82", F::Undecodable, 1, 2, 1, "x" + fffd},
        {"overlong form", "", "\xC0\xAF", F::Undecodable, 1, 1, 0, fffd},
        {"above U+10FFFF", "", "\xF4\x90\x80\x80", F::Undecodable, 1, 1, 0, fffd},
        // Surrogate code points written in UTF-8, alone or as a pair, wherever they stand.
        {"surrogate in text", "", "<a>ab\xED\xA0\x80</a>", F::Undecodable, 1, 6, 5, "<a>ab" + fffd},
        {"last surrogate in a name", "text/xml; charset=UTF-8", "<a\xED\xBF\xBF/>", F::Undecodable,
         1, 3, 2, "<a" + fffd},
        {"surrogate pair in a comment", "", "<a/><!-- \xED\xA0\xBD\xED\xB8\x80 -->", F::Undecodable,
         1, 10, 9, "<a/><!-- " + fffd},
        {"windows-1252's undefined byte", "text/xml; charset=windows-1252", "a\x81\x8Dz",
         F::Undecodable, 1, 2, 1, "a" + fffd},
        {"US-ASCII above 0x7F", "text/xml; charset=us-ascii", "ok\xE9", F::Undecodable, 1, 3, 2,
         "ok" + fffd},
        {"Shift_JIS lead byte without its second", "text/xml; charset=Shift_JIS",
         "\x93\xFA\x81\x20", F::Undecodable, 1, 4, 2, "\xE6\x97\xA5" + fffd},
        {"UTF-16 lone high surrogate", "text/xml; charset=utf-16le", "x\0\x3D\xD8y\0"s,
         F::Undecodable, 1, 2, 2, "x" + fffd},
        {"UTF-16 odd trailing byte", "text/xml; charset=utf-16le", utf16le("ab") + "c", F::CutOff,
         1, 3, 4, "ab" + fffd},
        {"past U+10FFFF through iconv's own UTF-8 reader", "text/xml; charset=ISO-IR-193",
         "a\xF4\x90\x80\x80", F::Undecodable, 1, 2, 1, "a" + fffd},
        {"an encoding nobody knows", "text/xml; charset=x-klingon", "<a/>", F::UnknownEncoding, 1,
         1, 0, fffd},
        {"a name with a stray byte in it", "text/xml; charset=utf\x8F-8", "<a/>",
         F::UnknownEncoding, 1, 1, 0, fffd},
        {"a declared encoding nobody knows", "", declaration + "x-klingon\"?><a/>",
         F::UnknownEncoding, 1, 31, 30, declaration + fffd},

        // A declaration that its byte order mark or its bytes contradict, at its encoding's
        // name.
        {"UTF-8 mark, Latin-1 declared", "", "\xEF\xBB\xBF" + declaration + "iso-8859-1\"?><a/>",
         F::ContradictoryEncoding, 1, 31, 33, declaration + fffd},
        {"UTF-16LE mark, UTF-8 declared", "", "\xFF\xFE" + utf16le(declaration + "utf-8\"?><a/>"),
         F::ContradictoryEncoding, 1, 31, 62, declaration + fffd},
        {"UTF-16BE mark, the other order declared", "",
         "\xFE\xFF" + utf16be(declaration + "UTF-16LE\"?><a/>"), F::ContradictoryEncoding, 1, 31,
         62, declaration + fffd},
        {"UTF-32LE mark, UTF-16 declared", "",
         "\xFF\xFE\0\0"s + utf32le(declaration + "UTF-16\"?><a/>"), F::ContradictoryEncoding, 1, 31,
         124, declaration + fffd},
        {"UTF-16 by its first characters, UTF-8 declared", "",
         utf16le(declaration + "UTF-8\"?><a/>"), F::ContradictoryEncoding, 1, 31, 60,
         declaration + fffd},
        {"UTF-16 declared in single bytes", "", declaration + "UTF-16\"?><a/>",
         F::ContradictoryEncoding, 1, 31, 30, declaration + fffd},
        {"an EBCDIC code page declared in ASCII", "", declaration + "IBM037\"?><a/>",
         F::ContradictoryEncoding, 1, 31, 30, declaration + fffd},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = c.body;
        const DecodedText decoded = decodeAnswer(body, c.contentType);
        // ASSERT rather than EXPECT, since the lines below dereference the error.
        ASSERT_TRUE(decoded.error.has_value());
        EXPECT_EQ(decoded.error->kind, c.kind);
        EXPECT_FALSE(decoded.error->reason.empty());
        EXPECT_EQ(decoded.error->line, c.line);
        EXPECT_EQ(decoded.error->column, c.column);
        EXPECT_EQ(decoded.error->byteOffset, c.byteOffset);
        EXPECT_EQ(decoded.text, c.lookText);
        EXPECT_FALSE(decoded.sameAsBytes);
        // A refused answer keeps its bytes, so the caller can still look at what was received.
        EXPECT_EQ(body, c.body);
    }
}

// ASCII is passed over many bytes at a time: the first byte that is not ASCII is found
// wherever it stands in a long run, both where UTF-8 is checked and where a single-byte
// encoding is converted.
TEST(TextDecoder, FindsTheFirstByteAboveAsciiAnywhereInALongRun) {
    // The whole input stays 41 bytes long while the odd byte moves from offset 0 to 39. It thus
    // takes each place within a block of 8, 16 or 32 bytes, and at least one ASCII byte follows
    // it.
    for (std::size_t at = 0; at < 40; ++at) {
        SCOPED_TRACE(at);
        const std::string before(at, 'a');
        const std::string after(40 - at, 'z');
        // FF occurs nowhere in UTF-8, so the failure must be at this very byte.
        std::string body = before + "\xFF" + after;
        const DecodedText refused = decodeAnswer(body, "text/xml; charset=utf-8");
        ASSERT_TRUE(refused.error.has_value());
        EXPECT_EQ(refused.error->byteOffset, at);
        EXPECT_EQ(refused.error->column, at + 1);

        // A valid two-byte character in the same place must end the fast pass over ASCII without
        // being taken for an error.
        body = before + "\xC3\xA9" + after;
        EXPECT_FALSE(decodeAnswer(body, "text/xml; charset=utf-8").error.has_value());
        // In ISO-8859-1 the single byte E9 is a character, which becomes two bytes of text; the
        // ASCII on both sides must come through whole.
        body = before + "\xE9" + after;
        EXPECT_EQ(decodeAnswer(body, "text/xml; charset=iso-8859-1").text,
                  before + "\xC3\xA9" + after);
    }
}

// The look kept of an answer that is not text holds to its bound, cut between characters,
// whatever the text before the failure would have grown to.
TEST(TextDecoder, TheLookAtARefusedAnswerHoldsToItsBound) {
    const std::string euros(10'000, '\x80');  // each three bytes of text in windows-1252
    // The first input would grow to 30,000 bytes of text before its failure, the second to 5,000,
    // so both go well past the bound of 1,000.
    for (const auto& [charset, body, byteOffset] :
         {std::tuple{"windows-1252", euros + "\x81", std::size_t{10'000}},
          std::tuple{"utf-8", std::string(5'000, 'a') + "\xFF", std::size_t{5'000}}}) {
        SCOPED_TRACE(charset);
        std::string bytes = body;
        // The 1'000 bounds the look alone. Decoding goes on past it, so the failure must still be
        // reported at its true offset and as Undecodable, not as TooLarge.
        const DecodedText decoded =
            decodeAnswer(bytes, std::string("text/xml; charset=") + charset, {1'000, nullptr});
        ASSERT_TRUE(decoded.error.has_value());
        EXPECT_EQ(decoded.error->kind, F::Undecodable);
        EXPECT_EQ(decoded.error->byteOffset, byteOffset);
        EXPECT_LE(decoded.text.size(), 1'000u);
        // One 3 allows for the closing U+FFFD, the other for a character that no longer fits. With
        // euros, 332 of them and the U+FFFD make 996 + 3 = 999 bytes, and one more euro would pass
        // the bound.
        EXPECT_GE(decoded.text.size(), 1'000u - 3 - 3);
        EXPECT_TRUE(decoded.text.ends_with(fffd));
        std::string again = decoded.text;
        // Had the cut gone through the middle of a character, the look would not decode as UTF-8.
        EXPECT_FALSE(decodeAnswer(again, "").error.has_value());
    }
}

// A text that passes its bound ends the decoding soon after, with nothing kept, however far
// the bytes go on (a byte that fails past the bound is never reached); a byte that fails before
// it is told as such, and a text within it is whole.
TEST(TextDecoder, ADecodingStopsOnceTheTextPassesItsBound) {
    constexpr std::size_t bound = 10'000;
    const std::size_t large = std::size_t{1} << 20;
    // Filled by whole characters, so the run cannot end in half of one; each two bytes give three
    // bytes of text.
    std::string sjis;
    while (sjis.size() < large) sjis += "\x93\xFA";
    const std::string euros(large, '\x80');  // each three bytes of text in windows-1252
    // What counts is whether the text passes 10,000 bytes before a bad byte is met. 5,000 euros
    // are 15,000 bytes of text, so the 81 behind them is not reached and the answer is TooLarge;
    // 1,000 euros are only 3,000, so there the 81 decides. 10,000 / 3 gives 3,333 euros, 9,999
    // bytes, which fit. The last row has exactly 10,000 bytes and passes: the bound itself is
    // allowed.
    const struct {
        const char* charset;
        std::string bytes;
        // Empty when the text fits and no error is expected.
        std::optional<F> kind;
    } cases[] = {
        {"windows-1252", euros, F::TooLarge},
        {"windows-1252", euros.substr(0, 5'000) + "\x81", F::TooLarge},
        {"windows-1252", euros.substr(0, 1'000) + "\x81" + euros, F::Undecodable},
        {"windows-1252", euros.substr(0, bound / 3), std::nullopt},
        {"iso-8859-1", std::string(large, 'a'), F::TooLarge},
        {"utf-16le", utf16le(std::string(large / 2, 'a')), F::TooLarge},
        {"Shift_JIS", sjis, F::TooLarge},
        {"utf-8", std::string(large, 'a'), F::TooLarge},
        {"utf-8", std::string(bound, 'a'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + ", " + std::to_string(c.bytes.size()) + " bytes");
        std::string bytes = c.bytes;
        const DecodedText decoded = decodeAnswer(
            bytes, std::string("text/xml; charset=") + c.charset, {.maxTextBytes = bound});
        // Compares presence with presence, so a missing error and an unexpected one both stop the
        // test before either optional is dereferenced.
        ASSERT_EQ(decoded.error.has_value(), c.kind.has_value());
        if (!c.kind) {
            EXPECT_LE(decoded.text.size(), bound);
            continue;
        }
        EXPECT_EQ(decoded.error->kind, *c.kind);
        // The checks that follow are for TooLarge only; an Undecodable answer does keep a look at
        // its text.
        if (*c.kind != F::TooLarge) continue;
        EXPECT_TRUE(decoded.text.empty());
        EXPECT_FALSE(decoded.sameAsBytes);
        // The offset tells how far the decoding went. For the inputs of about 1 MiB it must lie in
        // the first quarter, below 262,144; for the one of 5,001 bytes, below its own size.
        EXPECT_LT(decoded.error->byteOffset, std::min(c.bytes.size(), large / 4));
    }
}

// A cancel flag that is set ends any decoding with nothing kept.
TEST(TextDecoder, ACancelEndsTheDecoding) {
    // Set before the decoding begins, so the result depends on no second thread and no timing.
    const std::atomic<bool> cancel{true};
    const std::string large(3 * 65'536, 'a');
    // The run of a's is valid in each of these: in UTF-16LE two of them make the one character
    // U+6161. A decoding error therefore cannot hide a cancel that was missed.
    for (const char* charset : {"utf-8", "windows-1252", "utf-16le", "Shift_JIS"}) {
        SCOPED_TRACE(charset);
        std::string bytes = large;
        const DecodedText decoded =
            decodeAnswer(bytes, std::string("text/xml; charset=") + charset, {.cancel = &cancel});
        ASSERT_TRUE(decoded.error.has_value());
        EXPECT_EQ(decoded.error->kind, F::Cancelled);
        EXPECT_TRUE(decoded.text.empty());
        // A cancelled call must leave the caller's bytes in place, even for utf-8, where text and
        // bytes would have agreed.
        EXPECT_EQ(bytes, large);
    }
}

// Whatever the bytes and the encoding, the text that comes out is valid UTF-8: decoding it
// again as UTF-8 finds nothing wrong and changes nothing.
TEST(TextDecoder, AnyBytesDecodeToValidUtf8) {
    // A fixed seed gives the same inputs on each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    // Short inputs, the empty one included, make it likely that a multi-byte character is cut off
    // by the end.
    std::uniform_int_distribution<int> length(0, 40);
    // The empty name makes a header with charset= and no value, which counts as no charset, so
    // those rounds go by the bytes themselves.
    for (const char* charset : {"utf-8", "utf-16le", "utf-16be", "iso-8859-1", "windows-1252",
                                "us-ascii", "EUC-JP", "Shift_JIS", ""}) {
        SCOPED_TRACE(charset);
        const std::string contentType = std::string("text/xml; charset=") + charset;
        for (int round = 0; round < 2000; ++round) {
            std::string bytes(static_cast<std::size_t>(length(random)), '\0');
            for (char& b : bytes) b = static_cast<char>(byte(random));
            const DecodedText decoded = decodeAnswer(bytes, contentType);
            if (decoded.error) {
                // A failure may come after any amount of good text, so only the end of the look is
                // known here: it must be the U+FFFD.
                ASSERT_TRUE(decoded.text.ends_with(fffd));
                ASSERT_LE(decoded.error->byteOffset, bytes.size());
            }
            std::string text = decoded.text;
            // The second decoding empties text when it finds nothing to change, so the comparison
            // needs its own copy.
            const std::string copy = text;
            const DecodedText again = decodeAnswer(text, "text/xml; charset=utf-8");
            ASSERT_FALSE(again.error.has_value());
            ASSERT_EQ(again.text, copy);
        }
    }
}

TEST(AsciiCase, ComparesAsciiLettersOnlyWithoutCase) {
    EXPECT_TRUE(ascii::equalsIgnoringCase("Content-Type", "content-TYPE"));
    // The trailing space makes the lengths differ; nothing is trimmed.
    EXPECT_FALSE(ascii::equalsIgnoringCase("utf-8", "utf-8 "));
    EXPECT_FALSE(ascii::equalsIgnoringCase("\xC3\xA9", "\xC3\x89"));  // é is no ASCII letter
    // [ is 5B and { is 7B, apart by the same 20 as A and a, so a comparison that merely masks that
    // bit would wrongly find them equal.
    EXPECT_FALSE(ascii::equalsIgnoringCase("[", "{"));
    EXPECT_TRUE(ascii::startsWithIgnoringCase("HTTP/1.1 200", "http/"));
    // A text shorter than the prefix does not start with it, though all of its letters match.
    EXPECT_FALSE(ascii::startsWithIgnoringCase("HTT", "http/"));
}

}  // namespace
}  // namespace pelmatic
