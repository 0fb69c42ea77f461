#pragma once

#include <istream>
#include <streambuf>
#include <string>

#include "text/Utf8Converter.h"

namespace pelmatic {

// A stream of text in any encoding glibc's iconv knows, read as UTF-8 as it arrives (a batch's
// input file, of any length). Bytes that are not text in that encoding end the stream there:
// failed() then tells so, and problem() says where (the line and column of the text so far).
class StreamDecoder {
  public:
    // Throws std::invalid_argument when iconv knows no such encoding.
    StreamDecoder(std::istream& source, const std::string& encoding);
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    std::istream& stream() { return stream_; }
    bool failed() const { return !problem_.empty(); }
    const std::string& problem() const { return problem_; }

  private:
    class Buffer : public std::streambuf {
      public:
        explicit Buffer(StreamDecoder& owner) : owner_(owner) {}

      protected:
        int_type underflow() override;

      private:
        StreamDecoder& owner_;
    };

    bool refill();

    std::istream& source_;
    Utf8Converter converter_;
    std::string in_;   // bytes read and not yet converted
    std::string out_;  // text converted and not yet read
    std::size_t line_ = 1;
    std::size_t column_ = 1;
    bool sourceEnded_ = false;
    bool converted_ = false;  // the last bytes went through, the shift state ended
    std::string problem_;
    Buffer buffer_{*this};
    std::istream stream_{&buffer_};
};

}  // namespace pelmatic
