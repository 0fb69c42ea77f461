#pragma once

#include <cstddef>

namespace pelmatic {

// Counts what libxml2 allocates for the parse running on this thread, so that a load can say
// how much memory it held at its peak. libxml2's allocator is set once for the process (before
// its first use) to functions that are malloc's own plus the count, so a block allocated
// before or freed after a meter stays compatible.
class ParserMemoryMeter {
  public:
    // alreadyHeld: what the parse starts out holding, the parser context it takes over.
    explicit ParserMemoryMeter(std::size_t alreadyHeld = 0);
    ~ParserMemoryMeter();
    ParserMemoryMeter(const ParserMemoryMeter&) = delete;
    ParserMemoryMeter& operator=(const ParserMemoryMeter&) = delete;

    std::size_t peakBytes() const { return peak_; }
    std::size_t heldBytes() const { return held_; }
    // Whether an allocation failed while the meter ran.
    bool allocationFailed() const { return failed_; }

    // Called by the allocation functions only.
    void added(std::size_t bytes) noexcept;
    void removed(std::size_t bytes) noexcept;
    void failed() noexcept { failed_ = true; }

  private:
    ParserMemoryMeter* previous_;
    std::size_t held_ = 0;
    std::size_t peak_ = 0;
    bool failed_ = false;
};

// Sets libxml2's allocator and initialises the parser, once for the process.
void initialiseParser();

}  // namespace pelmatic
