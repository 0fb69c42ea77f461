#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "exchange/VerificationState.h"
#include "tree/TreeView.h"
#include "xml/XmlDocument.h"

namespace pelmatic {

// The memory an answer may take once shown (its document and its tree), and the all-or-nothing
// way an answer's text becomes the shown answer within it.
//
// Costs are estimates worked out cheaply, within half as much again of what is taken: the
// document's from one pass over the text before it is parsed (the parser's own allocations
// included), the tree's from the parsed document's first two levels before it is built.
namespace MemoryBudget {

// The build's budget in bytes (the CMake cache variable PELMATIC_MEMORY_BUDGET), or when that
// is 0 the smaller of 2 GiB and a quarter of this machine's memory.
std::size_t defaultBytes();

// At least what loading text takes at its peak: the document's nodes and text and the parser's
// buffers, counted from the markup without parsing. (Nesting hundreds of thousands deep costs
// the parser more, per level, than it counts.)
std::size_t documentCost(std::string_view text);

// The most documentCost gives for any text of size bytes, without reading it: an answer whose
// bound fits the budget needs no count (what a batch would otherwise pay every record).
std::size_t documentCostBound(std::size_t size);

// What CreateNodes builds from document, whose text has textBytes bytes.
std::size_t treeCost(const XmlDocument& document, std::size_t textBytes);

// The most treeCost gives for any document whose text has textBytes bytes, without walking it:
// an answer whose bound fits needs no count of its tree.
std::size_t treeCostBound(std::size_t textBytes);

// What the shown answer holds now: its tree, and its document when it has one.
std::size_t heldCost(VerificationState& state, const TreeView& tree);

enum class Adoption { Shown, NotWellFormed, OverBudget, OutOfMemory };

struct AdoptionResult {
    Adoption outcome = Adoption::Shown;
    std::size_t neededBytes = 0;  // the new answer's estimated cost, when it was worked out
    // The answer shown before was let go to make room; the tree was cleared.
    bool releasedPrevious = false;
};

// Makes text the shown answer: parses it into a fresh document, builds the tree aside, then
// swaps both in and moves text into state.receivingxmltext. Not well-formed: the text is kept
// and the document emptied, the tree left. Over the budget, or out of memory on the way:
// nothing changes (unless releasedPrevious) and text is dropped. An answer that fits the
// budget alone but not beside the one shown lets the shown one go first. Never throws
// std::bad_alloc.
AdoptionResult adoptAnswer(std::string& text, VerificationState& state, TreeView& tree,
                           std::size_t budgetBytes);

// The words for an answer refused for its memory, and for memory that ran out.
std::string overBudgetMessage(std::string_view url, const AdoptionResult& result,
                              std::size_t budgetBytes);
std::string outOfMemoryMessage(std::string_view url, bool releasedPrevious);
// An answer whose text, once decoded, passes the size cap (the decoding stopped there).
std::string decodedTooLargeMessage(std::string_view url, std::size_t capBytes);

}  // namespace MemoryBudget

}  // namespace pelmatic
