/*
 * Holds one raw block of memory and moves it between the C heap and, on Linux, anonymous mapped
 * pages as its size crosses mappedFrom. The mapped_ flag records which of the two owns data_, so
 * each path frees with the matching call. A resize that fails throws std::bad_alloc before any
 * member changes, leaving the old block usable.
 */
#include "tree/GrowableBuffer.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace pelmatic {

namespace {

#if defined(__linux__)
// From here on a block is mapped pages: growing it moves page tables, not bytes, and shrinking
// or freeing it gives the pages straight back.
constexpr std::size_t mappedFrom = std::size_t{1} << 20;

// With 4096-byte pages, 1048577 becomes 257 pages, or 1052672 bytes.
std::size_t roundToPages(std::size_t bytes) {
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}
#endif

}  // namespace

void RawBlock::resize(std::size_t newBytes, std::size_t keptBytes) {
    if (newBytes == 0) {
        release();
        return;
    }
#if defined(__linux__)
    if (newBytes >= mappedFrom) {
        newBytes = roundToPages(newBytes);
        void* moved = nullptr;
        if (mapped_) {
            moved = mremap(data_, bytes_, newBytes, MREMAP_MAYMOVE);
            if (moved == MAP_FAILED) throw std::bad_alloc();
        } else {
            moved =
                mmap(nullptr, newBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (moved == MAP_FAILED) throw std::bad_alloc();
            // keptBytes must fit both the old block and the new; at zero the copy is skipped,
            // since data_ may be null.
            if (keptBytes > 0) std::memcpy(moved, data_, keptBytes);
            std::free(data_);
        }
        data_ = moved;
        bytes_ = newBytes;
        mapped_ = true;
        return;
    }
    if (mapped_) {
        void* copy = std::malloc(newBytes);
        if (!copy) throw std::bad_alloc();
        if (keptBytes > 0) std::memcpy(copy, data_, keptBytes);
        munmap(data_, bytes_);
        data_ = copy;
        bytes_ = newBytes;
        mapped_ = false;
        return;
    }
#endif
    (void)keptBytes;
    // realloc itself keeps the bytes up to the smaller size, and acts as malloc when data_ is
    // null.
    void* grown = std::realloc(data_, newBytes);
    if (!grown) throw std::bad_alloc();
    data_ = grown;
    bytes_ = newBytes;
}

void RawBlock::discardContent() noexcept {
#if defined(__linux__)
    if (!mapped_) return;
#if defined(MADV_FREE)
    // The block stays mapped and writable, but its old bytes may read as zeros afterwards.
    if (madvise(data_, bytes_, MADV_FREE) == 0) return;
#endif
    madvise(data_, bytes_, MADV_DONTNEED);
#endif
}

void RawBlock::release() noexcept {
#if defined(__linux__)
    if (mapped_) {
        munmap(data_, bytes_);
        data_ = nullptr;
        bytes_ = 0;
        mapped_ = false;
        return;
    }
#endif
    std::free(data_);
    data_ = nullptr;
    bytes_ = 0;
}

}  // namespace pelmatic
