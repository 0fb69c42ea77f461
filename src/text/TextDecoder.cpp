#include "text/TextDecoder.h"

#include <algorithm>

#include "text/AsciiCase.h"
#include "text/EncodingLabel.h"
#include "text/Utf8.h"
#include "text/Utf8Converter.h"

namespace pelmatic {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// ASCII is copied a slice at a time, and the bounds looked at between slices.
constexpr std::ptrdiff_t sliceBytes = std::ptrdiff_t{1} << 16;
// Bytes above 0x7F go to iconv in runs of at most this many.
constexpr std::ptrdiff_t highRunBytes = 4096;
// Room a refused answer's text may keep past its size before it is shrunk to fit.
constexpr std::size_t spareRoom = std::size_t{1} << 16;
// The UTF-8 check is faster still: it looks at the flag once a mebibyte.
constexpr std::size_t checkSliceBytes = std::size_t{1} << 20;

bool isSet(const std::atomic<bool>* flag) { return flag && flag->load(std::memory_order_relaxed); }

// The first byte at or after p that is not ASCII. Sixteen bytes are or'ed at a time, which
// the compiler does in vector registers; the last stretch goes byte by byte.
const unsigned char* skipAscii(const unsigned char* p, const unsigned char* end) {
    constexpr std::ptrdiff_t block = 16;
    while (end - p >= block) {
        unsigned seen = 0;
        for (std::ptrdiff_t i = 0; i < block; ++i) seen |= p[i];
        if (seen >= 0x80) break;
        p += block;
    }
    return std::find_if(p, end, [](unsigned char c) { return c >= 0x80; });
}

// The offset of the first byte that is not part of well-formed UTF-8 (an encoded surrogate or
// a code point past U+10FFFF is not), or size when all are; nothing once cancel is set.
std::optional<std::size_t> firstInvalidUtf8(std::string_view text,
                                            const std::atomic<bool>* cancel) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    const unsigned char* p = begin;
    while (p < end) {
        if (isSet(cancel)) return std::nullopt;
        const unsigned char* sliceEnd =
            p + std::min<std::size_t>(checkSliceBytes, static_cast<std::size_t>(end - p));
        while (p < sliceEnd) {
            p = skipAscii(p, sliceEnd);
            if (p == sliceEnd) break;
            const int length = utf8::sequenceLength(p, end);
            if (length < 0) return static_cast<std::size_t>(p - begin);
            p += length;
        }
    }
    return text.size();
}

// Ends a decoding that failed. before is the text that came before the failure (out.text's
// start, or the bytes themselves when they are UTF-8): line and column are counted in it,
// and the look kept of it is at most maxLookBytes, then one U+FFFD where it stops.
void refuse(DecodedText& out, TextDecodeFailure kind, std::string reason, std::string_view before,
            std::size_t byteOffset, const DecodeBounds& bounds) {
    TextDecodeError error;
    error.kind = kind;
    error.reason = std::move(reason);
    std::size_t lineStart = 0;
    for (std::size_t newline = before.find('\n'); newline != std::string_view::npos;
         newline = before.find('\n', lineStart)) {
        ++error.line;
        lineStart = newline + 1;
    }
    error.column = before.size() - lineStart + 1;
    error.byteOffset = byteOffset;
    out.error = std::move(error);
    out.sameAsBytes = false;

    // No more of the text before the failure is copied than the look can keep.
    const std::size_t copied = std::min(before.size(), bounds.maxLookBytes);
    if (before.data() == out.text.data())
        out.text.resize(copied);
    else
        out.text.assign(before.substr(0, copied));
    out.text.append(replacementCharacter);
    boundLook(out.text, bounds.maxLookBytes);
    // A decoding that stopped early leaves room it no longer needs.
    if (out.text.capacity() > out.text.size() + out.text.size() / 4 + spareRoom)
        out.text.shrink_to_fit();
}

// Ends a decoding that was stopped before its end, with nothing kept.
void stopped(DecodedText& out, TextDecodeFailure kind, std::string reason,
             std::size_t byteOffset = 0) {
    std::string().swap(out.text);
    out.sameAsBytes = false;
    TextDecodeError error;
    error.kind = kind;
    error.reason = std::move(reason);
    error.byteOffset = byteOffset;
    out.error = std::move(error);
}

void cancelled(DecodedText& out) {
    stopped(out, TextDecodeFailure::Cancelled, "the decoding was cancelled");
}

void tooLarge(DecodedText& out, std::size_t byteOffset, std::size_t maxTextBytes) {
    stopped(out, TextDecodeFailure::TooLarge,
            "a text of more than " + std::to_string(maxTextBytes) + " bytes", byteOffset);
}

using Stop = Utf8Converter::Stop;

// For encodings in which every byte below 0x80 is that ASCII character and nothing else:
// their ASCII stretches are copied as they are and only the rest goes through iconv, which
// costs several times a copy per byte.
Utf8Converter::Result convertAsciiCompatible(Utf8Converter& converter, std::string_view bytes,
                                             std::string& text,
                                             const Utf8Converter::Limits& limits) {
    // Room for text that is mostly ASCII; more only once that is full.
    reserveText(text, std::min(bytes.size(), leastTextRoom), bytes.size() + bytes.size() / 8 + 16,
                limits.maxTextBytes);
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = begin + bytes.size();
    const unsigned char* p = begin;
    while (p < end) {
        const auto at = static_cast<std::size_t>(p - begin);
        if (isSet(limits.cancel)) return {Stop::Cancelled, at};
        if (text.size() > limits.maxTextBytes) return {Stop::TooLarge, at};
        // A slice of ASCII at a time, so that the limits are looked at between slices.
        const unsigned char* asciiEnd = skipAscii(p, p + std::min(end - p, sliceBytes));
        // The rest's text is at most three bytes a byte.
        const auto restText = [&](const unsigned char* from) {
            return 3 * static_cast<std::size_t>(end - from) + 16;
        };
        reserveText(text, static_cast<std::size_t>(asciiEnd - p), restText(p), limits.maxTextBytes);
        text.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(asciiEnd - p));
        // A few kilobytes of other bytes at a time, so that a stretch that fails is never
        // looked at past its first byte.
        const unsigned char* highEnd = std::find_if(
            asciiEnd, asciiEnd + std::min<std::ptrdiff_t>(end - asciiEnd, highRunBytes),
            [](unsigned char c) { return c < 0x80; });
        const std::size_t runAt = static_cast<std::size_t>(asciiEnd - begin);
        if (highEnd > asciiEnd) {
            reserveText(text, 3 * static_cast<std::size_t>(highEnd - asciiEnd) + 16,
                        restText(asciiEnd), limits.maxTextBytes);
            // A single-byte encoding has no shift state and no character a run could cut.
            const Utf8Converter::Result run =
                converter.append(bytes.substr(runAt, static_cast<std::size_t>(highEnd - asciiEnd)),
                                 text, false, limits);
            if (run.stop != Stop::Done) return {run.stop, runAt + run.used};
        }
        p = highEnd;
    }
    return {text.size() > limits.maxTextBytes ? Stop::TooLarge : Stop::Done, bytes.size()};
}

// An encoding's name for the words of an error, with any byte that is not ASCII shown as
// U+FFFD.
std::string quoted(std::string_view name) {
    std::string out = "\"";
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x80)
            out += c;
        else
            out += replacementCharacter;
    return out + "\"";
}

// The start of text that is valid UTF-8.
std::string_view validStart(std::string_view text) {
    return text.substr(0, firstInvalidUtf8(text, nullptr).value_or(0));
}

// Refuses an answer whose declaration disagrees with its encoding. The declaration comes
// first, so the disagreement does too, unless the bytes before its name do not decode.
void refuseDisagreement(DecodedText& out, const Disagreement& disagreement, std::string_view bytes,
                        std::string_view head, std::size_t unit, std::size_t skip,
                        const DecodeBounds& bounds) {
    const std::string_view before =
        (disagreement.inBytes ? bytes : head).substr(0, disagreement.offset);
    const std::size_t at = disagreement.inBytes ? disagreement.offset : disagreement.offset * unit;
    const std::string_view valid = validStart(before);
    if (valid.size() < before.size() && disagreement.inBytes)
        return refuse(out, TextDecodeFailure::Undecodable, "bytes that are not valid UTF-8", valid,
                      skip + valid.size(), bounds);
    refuse(out, TextDecodeFailure::ContradictoryEncoding, disagreement.reason, valid, skip + at,
           bounds);
}

void decodeUtf8(std::string& body, const EncodingChoice& choice, const DecodeBounds& bounds,
                DecodedText& out) {
    const std::string_view bytes = std::string_view(body).substr(choice.skip);
    if (const auto disagreed = disagreement(choice, bytes.substr(0, declarationBytes)))
        return refuseDisagreement(out, *disagreed, bytes, bytes, 1, choice.skip, bounds);
    const std::optional<std::size_t> bad = firstInvalidUtf8(bytes, bounds.cancel);
    if (!bad) return cancelled(out);
    // The text is the bytes: it passes the bound before the first that fails, if at all.
    if (*bad > bounds.maxTextBytes)
        return tooLarge(out, choice.skip + bounds.maxTextBytes, bounds.maxTextBytes);
    if (*bad < bytes.size())
        return refuse(out, TextDecodeFailure::Undecodable, "bytes that are not valid UTF-8",
                      bytes.substr(0, *bad), choice.skip + *bad, bounds);
    // Valid UTF-8 is its own text: a large answer is never copied or held twice.
    if (choice.skip == 0) {
        out.sameAsBytes = true;
        out.text = std::move(body);
        body.clear();
    } else {
        out.text = std::string(bytes);
    }
}

void decodeThroughIconv(std::string_view bytes, const EncodingChoice& choice,
                        const DecodeBounds& bounds, DecodedText& out) {
    const std::string name = iconvName(choice.charset, bytes);
    std::optional<Utf8Converter> converter;
    if (isEncodingName(name)) converter.emplace(name);
    if (!converter || !converter->valid()) {
        const bool byHeader = choice.source == CharsetSource::Header;
        // Named by the declaration, the text stops at the name, which is where it fails.
        const std::size_t at = choice.namedAt.value_or(0);
        return refuse(out, TextDecodeFailure::UnknownEncoding,
                      "an encoding that is not known (" + quoted(choice.charset) + ", named by " +
                          (byHeader ? "the Content-Type header" : "the XML declaration") + ")",
                      validStart(bytes.substr(0, at)), choice.skip + at, bounds);
    }

    // The declaration is read in the encoding the answer is decoded in.
    std::string head;
    converter->append(bytes.substr(0, declarationBytes), head, false);
    converter->reset();
    if (const auto disagreed = disagreement(choice, head))
        return refuseDisagreement(out, *disagreed, bytes, head, codeUnitSize(name), choice.skip,
                                  bounds);
    std::string().swap(head);

    const Utf8Converter::Limits limits{bounds.maxTextBytes, bounds.cancel};
    const Utf8Converter::Result converted =
        isAsciiCompatibleSingleByte(choice.charset)
            ? convertAsciiCompatible(*converter, bytes, out.text, limits)
            : converter->append(bytes, out.text, true, limits);
    const std::size_t at = choice.skip + converted.used;
    switch (converted.stop) {
        case Stop::Cancelled:
            return cancelled(out);
        case Stop::TooLarge:
            return tooLarge(out, at, bounds.maxTextBytes);
        case Stop::Undecodable:
            return refuse(out, TextDecodeFailure::Undecodable,
                          "bytes that are not valid " + choice.charset, out.text, at, bounds);
        case Stop::CutOff:
            return refuse(out, TextDecodeFailure::CutOff,
                          "bytes at the end that are not a whole character in " + choice.charset,
                          out.text, at, bounds);
        case Stop::Done:
            break;
    }
    // iconv's own UTF-8 reader (reached by a name such as "ISO-IR-193") lets through sequences
    // past U+10FFFF: its text is held to the same rules as the hand-checked path's.
    const std::size_t bad = firstInvalidUtf8(out.text, nullptr).value_or(out.text.size());
    if (bad < out.text.size())
        refuse(out, TextDecodeFailure::Undecodable, "bytes that are not valid " + choice.charset,
               std::string_view(out.text).substr(0, bad), choice.skip + bad, bounds);
}

}  // namespace

void boundLook(std::string& look, std::size_t maxBytes) {
    if (look.size() <= maxBytes) return;
    const std::size_t room =
        maxBytes > replacementCharacter.size() ? maxBytes - replacementCharacter.size() : 0;
    look.resize(utf8::cutAtBoundary(look, room).size());
    look.append(replacementCharacter);
    look.shrink_to_fit();
}

DecodedText decodeAnswer(std::string& body, std::string_view contentType,
                         const DecodeBounds& bounds) {
    const EncodingChoice choice = chooseEncoding(body, contentType);
    DecodedText out;
    out.charset = choice.charset;
    out.source = choice.source;
    if (isUtf8Name(choice.charset))
        decodeUtf8(body, choice, bounds, out);
    else
        decodeThroughIconv(std::string_view(body).substr(choice.skip), choice, bounds, out);
    return out;
}

std::string decodeResponseBody(std::string_view body, std::string_view contentType) {
    std::string bytes(body);
    return decodeAnswer(bytes, contentType).text;
}

void decodeResponseBodyInPlace(std::string& body, std::string_view contentType) {
    std::string text = decodeAnswer(body, contentType).text;
    body = std::move(text);
}

}  // namespace pelmatic
