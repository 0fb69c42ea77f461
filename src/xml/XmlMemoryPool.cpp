#include "xml/XmlMemoryPool.h"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <mutex>
#include <unordered_map>
#include <vector>

namespace pelmatic {

namespace {

// Blocks are plain malloc() blocks, recognised by their usable size, so the pool works beside
// any other allocator that pugixml is given for a while (tests count its allocations) and a
// block of either kind can be freed by the other.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer)
#define PELMATIC_POOL_XML_MEMORY 1
#endif
#else
#define PELMATIC_POOL_XML_MEMORY 1
#endif
#endif
// Elsewhere, and under AddressSanitizer (which must see every free to catch a use after it),
// every block goes straight back.

#if defined(PELMATIC_POOL_XML_MEMORY)

// Blocks from here on are the document's text buffer rather than its node pages; an answer's
// size varies, so such a block is reused for any request it fits without wasting half.
constexpr std::size_t largeBlock = std::size_t{1} << 20;
constexpr std::size_t keptLargeBlocks = 4;

class Pool {
  public:
    void* allocate(std::size_t size) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (size < largeBlock) {
                const auto usable = usableFor_.find(size);
                if (usable != usableFor_.end()) {
                    std::vector<void*>& blocks = small_[usable->second];
                    if (!blocks.empty()) {
                        void* block = blocks.back();
                        blocks.pop_back();
                        return block;
                    }
                }
            } else {
                for (auto at = large_.begin(); at != large_.end(); ++at) {
                    const std::size_t usable = malloc_usable_size(*at);
                    if (usable >= size && usable / 2 <= size) {
                        void* block = *at;
                        large_.erase(at);
                        return block;
                    }
                }
            }
        }
        void* block = std::malloc(size);
        if (block && size < largeBlock) {
            const std::lock_guard<std::mutex> lock(mutex_);
            usableFor_.emplace(size, malloc_usable_size(block));
        }
        return block;  // null: the parser reports that it ran out of memory
    }

    void deallocate(void* block) {
        if (!block) return;
        const std::size_t usable = malloc_usable_size(block);
        void* evicted = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (usable < largeBlock) {
                small_[usable].push_back(block);
                return;
            }
            large_.push_back(block);
            if (large_.size() > keptLargeBlocks) {
                evicted = large_.front();
                large_.erase(large_.begin());
            }
        }
        std::free(evicted);
    }

    void releaseUnused() {
        std::unordered_map<std::size_t, std::vector<void*>> small;
        std::vector<void*> large;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (small_.empty() && large_.empty()) return;
            small.swap(small_);
            large.swap(large_);
        }
        for (auto& [usable, blocks] : small)
            for (void* block : blocks) std::free(block);
        for (void* block : large) std::free(block);
    }

  private:
    std::mutex mutex_;
    std::unordered_map<std::size_t, std::size_t> usableFor_;     // request size -> usable
    std::unordered_map<std::size_t, std::vector<void*>> small_;  // by usable size
    std::vector<void*> large_;
};

// Never destroyed: documents that outlive main() still give their memory back to it.
Pool& pool() {
    static Pool* const instance = new Pool;
    return *instance;
}

void* allocate(std::size_t size) { return pool().allocate(size); }
void deallocate(void* pointer) { pool().deallocate(pointer); }

// Installed as the program starts. Its blocks are malloc()'s, so a block the parser took before
// frees here too.
const bool installed = [] {
    pool();
    pugi::set_memory_management_functions(&allocate, &deallocate);
    return true;
}();

#endif  // PELMATIC_POOL_XML_MEMORY

}  // namespace

void XmlMemoryPool::releaseUnused() {
#if defined(PELMATIC_POOL_XML_MEMORY)
    (void)installed;
    pool().releaseUnused();
#endif
}

}  // namespace pelmatic
