#pragma once

#include <atomic>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace pelmatic {

// Bytes in any encoding glibc's iconv knows, converted to UTF-8: the one loop over iconv that
// reads a whole answer and a stream alike. It keeps iconv's shift state from one call to the
// next (ISO-2022-JP's escapes hold across a stream's chunks) until the last call ends it.
class Utf8Converter {
  public:
    // valid() tells whether iconv knows the encoding.
    explicit Utf8Converter(const std::string& encoding);
    ~Utf8Converter();
    Utf8Converter(const Utf8Converter&) = delete;
    Utf8Converter& operator=(const Utf8Converter&) = delete;

    bool valid() const;
    // Forgets the shift state, so that unrelated bytes can be converted next.
    void reset();

    enum class Stop {
        Done,         // every byte was converted (but a character left for the next call)
        Undecodable,  // bytes the encoding cannot read
        CutOff,       // the last call's bytes end inside a character
        TooLarge,     // the text passed Limits::maxTextBytes
        Cancelled,    // Limits::cancel was set
    };
    struct Result {
        Stop stop = Stop::Done;
        std::size_t used = 0;  // bytes converted: where the character that stopped it begins
    };
    struct Limits {
        // The conversion stops once text is longer than this (by at most a few hundred
        // kilobytes), so that a text many times its bytes is never made whole.
        std::size_t maxTextBytes = std::numeric_limits<std::size_t>::max();
        // Looked at every 64 KiB of bytes, each well under a millisecond in any encoding.
        const std::atomic<bool>* cancel = nullptr;
    };

    // Appends the UTF-8 of bytes to text, up to the first character that fails, in time linear
    // in the bytes converted. Unless last, a character cut by the end of bytes is left
    // unconverted (not counted in used) for the next call, whose bytes must begin with it; the
    // last call ends the shift state.
    Result append(std::string_view bytes, std::string& text, bool last, const Limits& limits);
    Result append(std::string_view bytes, std::string& text, bool last) {
        return append(bytes, text, last, Limits{});
    }

  private:
    void* cd_;  // an iconv_t
};

}  // namespace pelmatic
