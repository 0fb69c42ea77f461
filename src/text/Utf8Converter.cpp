#include "text/Utf8Converter.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace pelmatic {

namespace {

// Bytes go to iconv a slice at a time, and the limits are looked at between slices.
constexpr std::size_t sliceBytes = std::size_t{1} << 16;
// Three bytes of text a byte is the most a single-byte encoding needs; a character that needs
// more makes iconv stop with E2BIG and go on in the next round.
constexpr std::size_t roomPerByte = 3;
constexpr std::size_t spareRoom = 16;

iconv_t handle(void* cd) { return static_cast<iconv_t>(cd); }

}  // namespace

Utf8Converter::Utf8Converter(const std::string& encoding)
    : cd_(iconv_open("UTF-8", encoding.c_str())) {}

Utf8Converter::~Utf8Converter() {
    if (valid()) iconv_close(handle(cd_));
}

bool Utf8Converter::valid() const { return handle(cd_) != reinterpret_cast<iconv_t>(-1); }

void Utf8Converter::reset() { iconv(handle(cd_), nullptr, nullptr, nullptr, nullptr); }

Utf8Converter::Result Utf8Converter::append(std::string_view bytes, std::string& text, bool last,
                                            const Limits& limits) {
    const auto result = [&](Stop stop, std::size_t used) {
        return Result{text.size() > limits.maxTextBytes ? Stop::TooLarge : stop, used};
    };
    // Room for what most encodings' text takes at once (UTF-16's and the multi-byte
    // encodings' at most, a single-byte encoding's when half of it is ASCII), never much past
    // the limit: a large text is then not copied from room to room as it grows.
    std::size_t room = bytes.size() + bytes.size() / 2 + spareRoom;
    const std::size_t underLimit = limits.maxTextBytes - std::min(limits.maxTextBytes, text.size());
    if (underLimit < room) room = std::min(room, underLimit + roomPerByte * sliceBytes + spareRoom);
    text.reserve(text.size() + room);

    char* in = const_cast<char*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        const std::size_t used = bytes.size() - left;
        if (limits.cancel && limits.cancel->load(std::memory_order_relaxed))
            return {Stop::Cancelled, used};
        if (text.size() > limits.maxTextBytes) return {Stop::TooLarge, used};
        const std::size_t slice = std::min(left, sliceBytes);
        std::size_t sliceLeft = slice;
        const std::size_t written = text.size();
        text.resize(written + roomPerByte * slice + spareRoom);
        char* out = text.data() + written;
        std::size_t outLeft = text.size() - written;
        const std::size_t converted = iconv(handle(cd_), &in, &sliceLeft, &out, &outLeft);
        const int error = errno;
        text.resize(static_cast<std::size_t>(out - text.data()));
        left -= slice - sliceLeft;
        if (converted != static_cast<std::size_t>(-1) || error == E2BIG) continue;
        // EINVAL: a character cut off by the slice's end, which the next slice completes, or
        // by the end of the bytes, which the next call does unless this is the last.
        if (error == EINVAL && sliceLeft < left) continue;
        if (error == EINVAL && !last) return result(Stop::Done, bytes.size() - left);
        return result(error == EINVAL ? Stop::CutOff : Stop::Undecodable, bytes.size() - left);
    }
    if (last) {
        // The end of a stateful encoding (ISO-2022-JP's return to ASCII).
        const std::size_t written = text.size();
        text.resize(written + spareRoom * 4);
        char* out = text.data() + written;
        std::size_t outLeft = spareRoom * 4;
        iconv(handle(cd_), nullptr, nullptr, &out, &outLeft);
        text.resize(static_cast<std::size_t>(out - text.data()));
    }
    return result(Stop::Done, bytes.size());
}

}  // namespace pelmatic
