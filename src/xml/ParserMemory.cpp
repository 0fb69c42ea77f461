#include "xml/ParserMemory.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlmemory.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace pelmatic {

namespace {

thread_local ParserMemoryMeter* currentMeter = nullptr;

// malloc's own size of a block, which is what free gives back.
std::size_t blockSize(void* block) { return block ? malloc_usable_size(block) : 0; }

void* meteredMalloc(std::size_t size) {
    void* block = std::malloc(size);
    if (currentMeter) {
        if (block)
            currentMeter->added(blockSize(block));
        else
            currentMeter->failed();
    }
    return block;
}

void meteredFree(void* block) {
    if (block && currentMeter) currentMeter->removed(blockSize(block));
    std::free(block);
}

void* meteredRealloc(void* block, std::size_t size) {
    const std::size_t before = blockSize(block);
    void* moved = std::realloc(block, size);
    if (size == 0) {  // the block was freed, and no memory was asked for
        if (currentMeter) currentMeter->removed(before);
        return moved;
    }
    if (moved && currentMeter) {
        currentMeter->removed(before);
        currentMeter->added(blockSize(moved));
    } else if (currentMeter) {
        currentMeter->failed();
    }
    return moved;
}

char* meteredStrdup(const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(meteredMalloc(size));
    if (copy) std::memcpy(copy, text, size);
    return copy;
}

// Nothing outside is ever fetched: no DTD, no entity, whatever a document names.
xmlParserInputPtr refuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

}  // namespace

ParserMemoryMeter::ParserMemoryMeter(std::size_t alreadyHeld)
    : previous_(currentMeter), held_(alreadyHeld), peak_(alreadyHeld) {
    currentMeter = this;
}

ParserMemoryMeter::~ParserMemoryMeter() { currentMeter = previous_; }

void ParserMemoryMeter::added(std::size_t bytes) noexcept {
    held_ += bytes;
    if (held_ > peak_) peak_ = held_;
}

void ParserMemoryMeter::removed(std::size_t bytes) noexcept {
    // A block allocated before the meter started may be freed while it runs.
    held_ = bytes > held_ ? 0 : held_ - bytes;
}

void initialiseParser() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlMemSetup(meteredFree, meteredMalloc, meteredRealloc, meteredStrdup);
        xmlInitParser();
        xmlSetExternalEntityLoader(refuseExternalEntity);
    });
}

}  // namespace pelmatic
