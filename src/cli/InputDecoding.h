#pragma once

#include <iconv.h>

#include <istream>
#include <streambuf>
#include <string>

namespace pelmatic::cli {

// A batch's input in an encoding other than UTF-8, read through glibc's iconv as UTF-8 text.
// Bytes that are not text in that encoding end the stream there: failed() then tells so, and
// problem() says where (the line and column of the text read so far).
class InputDecoding {
  public:
    // Throws std::invalid_argument when iconv knows no such encoding.
    InputDecoding(std::istream& source, const std::string& encoding);
    ~InputDecoding();
    InputDecoding(const InputDecoding&) = delete;
    InputDecoding& operator=(const InputDecoding&) = delete;

    std::istream& stream() { return stream_; }
    bool failed() const { return !problem_.empty(); }
    const std::string& problem() const { return problem_; }

  private:
    class Buffer : public std::streambuf {
      public:
        explicit Buffer(InputDecoding& owner) : owner_(owner) {}

      protected:
        int_type underflow() override;

      private:
        InputDecoding& owner_;
    };

    bool refill();

    std::istream& source_;
    iconv_t converter_;
    std::string in_;   // bytes read and not yet converted
    std::string out_;  // text converted and not yet read
    std::size_t line_ = 1;
    std::size_t column_ = 1;
    bool sourceEnded_ = false;
    std::string problem_;
    Buffer buffer_{*this};
    std::istream stream_{&buffer_};
};

}  // namespace pelmatic::cli
