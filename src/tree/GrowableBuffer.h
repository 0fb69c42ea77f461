#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace pelmatic {

// The raw memory of a GrowableBuffer: a block that can grow and shrink in place. Large blocks
// are mapped pages that the kernel moves rather than copies when they grow (mremap on Linux),
// so a buffer of a hundred megabytes grows without a second copy of itself in memory at the
// moment of growth; small ones are malloc blocks.
class RawBlock {
  public:
    RawBlock() = default;
    ~RawBlock() { release(); }
    RawBlock(const RawBlock&) = delete;
    RawBlock& operator=(const RawBlock&) = delete;

    void* data() const { return data_; }
    std::size_t bytes() const { return bytes_; }
    // Makes the block newBytes long, keeping its first keptBytes (<= both sizes). Throws
    // std::bad_alloc and leaves the block as it was when memory runs out.
    void resize(std::size_t newBytes, std::size_t keptBytes);
    void release() noexcept;
    // Tells the system that the content is no longer needed: it may take the pages back when
    // it runs short, or leave them for the next use, which then costs no page fault.
    void discardContent() noexcept;
    void swap(RawBlock& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(bytes_, other.bytes_);
        std::swap(mapped_, other.mapped_);
    }

  private:
    void* data_ = nullptr;
    std::size_t bytes_ = 0;
    bool mapped_ = false;
};

// A vector of trivially copyable elements over a RawBlock: push_back, append and resize grow it
// by doubling, and every failure to allocate leaves it as it was.
template <typename T>
class GrowableBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return block_.bytes() / sizeof(T); }
    bool empty() const { return size_ == 0; }
    T* data() { return static_cast<T*>(block_.data()); }
    const T* data() const { return static_cast<const T*>(block_.data()); }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }

    void push_back(const T& value) {
        if (size_ == capacity()) {
            const T copy = value;  // value may live in this buffer
            grow(size_ + 1);
            data()[size_++] = copy;
            return;
        }
        data()[size_++] = value;
    }
    void append(const T* values, std::size_t count) {
        if (count == 0) return;
        if (size_ + count > capacity()) {
            // values may point into this buffer, which growing moves.
            const T* begin = data();
            if (values >= begin && values < begin + size_) {
                const std::size_t at = std::size_t(values - begin);
                grow(size_ + count);
                values = data() + at;
            } else {
                grow(size_ + count);
            }
        }
        std::memcpy(data() + size_, values, count * sizeof(T));
        size_ += count;
    }
    // Shrinks to count elements, or grows with value-initialised ones.
    void resize(std::size_t count) {
        if (count > capacity()) grow(count);
        for (std::size_t i = size_; i < count; ++i) data()[i] = T{};
        size_ = count;
    }
    void clear() { size_ = 0; }
    void shrinkToFit() { block_.resize(size_ * sizeof(T), size_ * sizeof(T)); }
    void reset() noexcept {
        block_.release();
        size_ = 0;
    }
    // Empties the buffer and keeps its memory for reuse only as long as the system spares it.
    void discard() noexcept {
        size_ = 0;
        block_.discardContent();
    }
    void swap(GrowableBuffer& other) noexcept {
        block_.swap(other.block_);
        std::swap(size_, other.size_);
    }

  private:
    void grow(std::size_t needed) {
        // The first block holds 16 KiB: the nodes or the labels of an ordinary answer's tree,
        // so that a tree built into fresh buffers, as each verification's is, grows them once.
        constexpr std::size_t first = std::max<std::size_t>(16384 / sizeof(T), 1);
        std::size_t wanted = capacity() < first ? first : capacity() * 2;
        if (wanted < needed) wanted = needed;
        if (wanted > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        block_.resize(wanted * sizeof(T), size_ * sizeof(T));
    }

    RawBlock block_;
    std::size_t size_ = 0;
};

}  // namespace pelmatic
