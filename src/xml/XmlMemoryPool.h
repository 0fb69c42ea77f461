#pragma once

namespace pelmatic {

// The XML parser's memory, kept from one document to the next. Replacing a document gives all
// its memory back and parsing the next one takes as much again; the pool hands the same blocks
// out again instead of letting them go back to the system, which would have to map and zero
// fresh pages for every reload (for an answer of millions of nodes, a gigabyte of page faults,
// slower than the parse itself). Whatever a load leaves unused is given back when it ends, so
// the pool never holds more than the document it was emptied for.
//
// It serves every allocation the parser makes in this process and is installed as the program
// starts. Where the C library cannot tell a block's size (not glibc), and under
// AddressSanitizer, it passes every block straight through.
class XmlMemoryPool {
  public:
    // Gives every block the pool keeps back to the system's allocator.
    static void releaseUnused();

    // Releases the unused blocks when the scope it guards ends, however it ends.
    class ReleaseOnExit {
      public:
        ReleaseOnExit() = default;
        ~ReleaseOnExit() { releaseUnused(); }
        ReleaseOnExit(const ReleaseOnExit&) = delete;
        ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;
    };
};

}  // namespace pelmatic
