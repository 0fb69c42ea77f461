#include "text/StreamDecoder.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace pelmatic {

namespace {

constexpr std::size_t chunkBytes = 64 << 10;

}  // namespace

StreamDecoder::StreamDecoder(std::istream& source, const std::string& encoding)
    : source_(source), converter_(::iconv_open("UTF-8", encoding.c_str())) {
    if (converter_ == reinterpret_cast<iconv_t>(-1))
        throw std::invalid_argument("no encoding named " + encoding +
                                    " is known (iconv -l lists them)");
}

StreamDecoder::~StreamDecoder() { ::iconv_close(static_cast<iconv_t>(converter_)); }

StreamDecoder::Buffer::int_type StreamDecoder::Buffer::underflow() {
    if (!owner_.refill()) return traits_type::eof();
    char* text = owner_.out_.data();
    setg(text, text, text + owner_.out_.size());
    return traits_type::to_int_type(*text);
}

// Converts the next chunk; false at the end of the text (or where it stops being text).
bool StreamDecoder::refill() {
    out_.clear();
    while (out_.empty() && problem_.empty()) {
        if (!sourceEnded_ && in_.size() < chunkBytes) {
            const std::size_t had = in_.size();
            in_.resize(had + chunkBytes);
            source_.read(in_.data() + had, static_cast<std::streamsize>(chunkBytes));
            in_.resize(had + static_cast<std::size_t>(source_.gcount()));
            if (source_.gcount() == 0) sourceEnded_ = true;
        }
        if (in_.empty()) return false;
        out_.resize(in_.size() * 4 + 16);
        char* from = in_.data();
        std::size_t fromLeft = in_.size();
        char* to = out_.data();
        std::size_t toLeft = out_.size();
        const std::size_t converted =
            ::iconv(static_cast<iconv_t>(converter_), &from, &fromLeft, &to, &toLeft);
        const int reason = errno;
        out_.resize(out_.size() - toLeft);
        in_.erase(0, in_.size() - fromLeft);
        for (const char c : out_) {
            if (c == '\n') {
                ++line_;
                column_ = 1;
            } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
                ++column_;
            }
        }
        if (converted == static_cast<std::size_t>(-1)) {
            // A sequence cut by the chunk's end is finished by the next one; anything else,
            // and a cut sequence at the very end, is not text.
            if (reason == EINVAL && !sourceEnded_) continue;
            if (reason != E2BIG)
                problem_ = "the text stops being text in that encoding at line " +
                           std::to_string(line_) + ", column " + std::to_string(column_);
        }
    }
    return !out_.empty();
}

}  // namespace pelmatic
