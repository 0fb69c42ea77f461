#include "text/StreamDecoder.h"

#include <stdexcept>

#include "text/Utf8.h"

namespace pelmatic {

namespace {

constexpr std::size_t chunkBytes = 64 << 10;

}  // namespace

StreamDecoder::StreamDecoder(std::istream& source, const std::string& encoding)
    : source_(source), converter_(encoding) {
    if (!converter_.valid())
        throw std::invalid_argument("no encoding named " + encoding +
                                    " is known (iconv -l lists them)");
}

StreamDecoder::Buffer::int_type StreamDecoder::Buffer::underflow() {
    if (!owner_.refill()) return traits_type::eof();
    char* text = owner_.out_.data();
    setg(text, text, text + owner_.out_.size());
    return traits_type::to_int_type(*text);
}

// Converts the next chunk; false at the end of the text (or where it stops being text).
bool StreamDecoder::refill() {
    out_.clear();
    while (out_.empty() && problem_.empty() && !converted_) {
        if (!sourceEnded_ && in_.size() < chunkBytes) {
            const std::size_t had = in_.size();
            in_.resize(had + chunkBytes);
            // What the source holds now, and at least a byte: a pipe's writer may wait for
            // what this text makes of its bytes before it writes more.
            char* const into = in_.data() + had;
            std::streamsize got = source_.readsome(into, static_cast<std::streamsize>(chunkBytes));
            if (got == 0 && source_.read(into, 1))
                got = 1 + source_.readsome(into + 1, static_cast<std::streamsize>(chunkBytes - 1));
            in_.resize(had + static_cast<std::size_t>(got));
            if (got == 0) sourceEnded_ = true;
        }
        // A character cut by the chunk's end stays in in_, and the next chunk finishes it.
        const Utf8Converter::Result result = converter_.append(in_, out_, sourceEnded_);
        converted_ = sourceEnded_;
        in_.erase(0, result.used);
        for (const char c : out_) {
            if (c == '\n') {
                ++line_;
                column_ = 1;
            } else if (!utf8::isContinuation(static_cast<unsigned char>(c))) {
                ++column_;
            }
        }
        if (result.stop != Utf8Converter::Stop::Done)
            problem_ = "the text stops being text in that encoding at line " +
                       std::to_string(line_) + ", column " + std::to_string(column_);
    }
    return !out_.empty();
}

}  // namespace pelmatic
