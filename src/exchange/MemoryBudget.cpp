#include "exchange/MemoryBudget.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "tree/ResponseTree.h"

#ifndef PELMATIC_MEMORY_BUDGET
#define PELMATIC_MEMORY_BUDGET 0
#endif

namespace pelmatic::MemoryBudget {

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

// The parser's node and attribute records on a 64-bit machine, with a margin for the pages
// they are cut from (measured: 65 bytes a node for the 10,000-record answer).
constexpr std::size_t bytesPerDocumentNode = 72;
constexpr std::size_t bytesPerAttribute = 48;
// The document's own first pages and the rounding of the block that holds its text.
constexpr std::size_t bytesPerDocument = 128 << 10;
// A tree node: its record, its key (under 32 bytes below ten million children), its slots in
// the key index and the child index, and the slack of buffers that grow by doubling.
constexpr std::size_t bytesPerTreeNode = 128;

std::size_t saturatingAdd(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max()
                                                           : a + b;
}

std::size_t saturatingMultiply(std::size_t a, std::size_t b) {
    return b != 0 && a > std::numeric_limits<std::size_t>::max() / b
               ? std::numeric_limits<std::size_t>::max()
               : a * b;
}

std::string mebibytes(std::size_t bytes) {
    return std::to_string((bytes + MiB - 1) / MiB) + " MiB";
}

}  // namespace

std::size_t defaultBytes() {
    if (PELMATIC_MEMORY_BUDGET > 0) return std::size_t(PELMATIC_MEMORY_BUDGET);
    std::size_t budget = std::size_t{2} << 30;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        budget =
            std::min(budget, saturatingMultiply(std::size_t(pages), std::size_t(pageSize)) / 4);
    return budget;
}

// The 0x80 bit of every byte of word that equals c, and no other bit.
std::uint64_t bytesEqual(std::uint64_t word, unsigned char c) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t x = word ^ (0x0101010101010101ull * c);
    return ~(((x & low7) + low7) | x | low7);
}

// How many bytes of a bytesEqual() mask are set: one multiply sums the eight flags into the top
// byte (a popcount instruction is not there on every machine this is built for).
std::size_t countFlags(std::uint64_t mask) {
    return std::size_t(((mask >> 7) * 0x0101010101010101ull) >> 56);
}

std::size_t documentCost(std::string_view text) {
    // Every node but text starts with '<', and an end tag ("</") is no node of its own. A text
    // node ends where the next '<' starts, and either the byte before that '<' is not the '>'
    // that ends a tag, or the text itself ends in a '>': there are no more of those than '>'
    // beyond one a tag. An attribute needs a '='. Eight bytes at a time, each byte's match a
    // bit, so the pass runs at memory speed (the answer may be half a gigabyte).
    std::size_t opens = 0, endTags = 0, textEnds = 0, closes = 0, equals = 0;
    const char* bytes = text.data();
    const std::size_t size = text.size();
    // Whether the byte before the current word is '>', as its 0x80 bit in the lowest byte; the
    // text starts as if after a tag.
    std::uint64_t gtBefore = 0x80;
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        const std::uint64_t lt = bytesEqual(word, '<');
        const std::uint64_t gt = bytesEqual(word, '>');
        const std::uint64_t eq = bytesEqual(word, '=');
        std::uint64_t slashNext = bytesEqual(word, '/') >> 8;
        if (at + 8 < size && bytes[at + 8] == '/') slashNext |= std::uint64_t{0x80} << 56;
        const std::uint64_t gtPrevious = (gt << 8) | gtBefore;
        opens += countFlags(lt);
        endTags += countFlags(lt & slashNext);
        textEnds += countFlags(lt & ~gtPrevious);
        closes += countFlags(gt);
        equals += countFlags(eq);
        gtBefore = gt >> 56;
    }
    bool afterGt = gtBefore != 0;
    for (; at < size; ++at) {
        const char c = bytes[at];
        if (c == '<') {
            ++opens;
            if (at + 1 < size && bytes[at + 1] == '/') ++endTags;
            if (!afterGt) ++textEnds;
        }
        closes += c == '>';
        equals += c == '=';
        afterGt = c == '>';
    }
    const std::size_t markup = opens - endTags;
    const std::size_t textsEndingInGt = closes > opens ? closes - opens : 0;
    const std::size_t nodes = markup + textEnds + textsEndingInGt + 1;
    std::size_t cost =
        saturatingAdd(size + bytesPerDocument, saturatingMultiply(nodes, bytesPerDocumentNode));
    return saturatingAdd(cost, saturatingMultiply(equals, bytesPerAttribute));
}

std::size_t treeCost(const XmlDocument& document, std::size_t textBytes) {
    // The builder adds a node for the root, each child, each grandchild and the text of each
    // grandchild; its labels are names and texts, and each text is stored at most twice (once
    // as a grandchild's text, once as its parent's whole text).
    const XmlNode root = document.documentElement();
    if (root.isNull()) return 0;
    std::size_t nodes = 1;
    const XmlNodeList children = root.childNodes();
    for (std::size_t i = 0;; ++i) {
        const XmlNode child = children.item(i);
        if (child.isNull()) break;
        ++nodes;
        const XmlNodeList grandchildren = child.childNodes();
        for (std::size_t j = 0; !grandchildren.item(j).isNull(); ++j) nodes += 2;
    }
    return saturatingAdd(saturatingMultiply(nodes, bytesPerTreeNode),
                         saturatingMultiply(textBytes, 2));
}

std::size_t heldCost(VerificationState& state, const TreeView& tree) {
    std::size_t held = tree.memoryBytes();
    if (state.hasResponseDocument() && state.ResponseDocument().hasRoot())
        held = saturatingAdd(held, documentCost(state.receivingxmltext));
    return held;
}

AdoptionResult adoptAnswer(std::string& text, VerificationState& state, TreeView& tree,
                           std::size_t budgetBytes) {
    AdoptionResult result;
    try {
        XmlDocument& shown = state.ResponseDocument();
        // The document is bounded before it is parsed, the tree before it is built.
        std::size_t needed = documentCost(text);
        result.neededBytes = needed;
        if (needed > budgetBytes) {
            result.outcome = Adoption::OverBudget;
            return result;
        }
        XmlDocument parsed;
        parsed.setAsync(false);
        if (!parsed.loadXML(text)) {
            if (parsed.lastError().kind == XmlParseError::Kind::OutOfMemory) {
                result.outcome = Adoption::OutOfMemory;
                return result;
            }
            // As before any tree is built: the text is kept for a look, the document holds
            // nothing of it, the tree still shows the previous answer.
            shown.swap(parsed);
            state.receivingxmltext = std::move(text);
            result.outcome = Adoption::NotWellFormed;
            return result;
        }
        needed = saturatingAdd(needed, treeCost(parsed, text.size()));
        result.neededBytes = needed;
        if (needed > budgetBytes) {
            result.outcome = Adoption::OverBudget;
            return result;
        }
        if (saturatingAdd(needed, heldCost(state, tree)) > budgetBytes) {
            // It fits alone, not beside the answer shown now: that one goes first.
            XmlDocument().swap(shown);
            tree.Nodes().Clear();
            std::string().swap(state.receivingxmltext);
            result.releasedPrevious = true;
        }
        TreeView built;
        CreateNodes(parsed, built);
        // Nothing below can fail: the new answer replaces the old one whole.
        shown.swap(parsed);
        state.receivingxmltext = std::move(text);
        tree.replaceContent(built);
        return result;
    } catch (const std::bad_alloc&) {
        result.outcome = Adoption::OutOfMemory;
    } catch (const TreeViewError&) {
        // A tree cannot hold this answer (over 4 GiB of labels or 2^32 nodes): too large.
        result.outcome = Adoption::OverBudget;
    }
    return result;
}

std::string overBudgetMessage(std::string_view url, const AdoptionResult& result,
                              std::size_t budgetBytes) {
    std::string message = "The answer from " + std::string(url) +
                          " is too large to show: it would need about " +
                          mebibytes(result.neededBytes) + " of memory, and the memory budget is " +
                          mebibytes(budgetBytes) + ".";
    message += result.releasedPrevious ? "\n\nThe previous answer was cleared to make room."
                                       : "\n\nThe previous answer and the tree are kept.";
    return message;
}

std::string outOfMemoryMessage(std::string_view url, bool releasedPrevious) {
    std::string message =
        "Memory ran out while reading the answer from " + std::string(url) + "; it is not shown.";
    message += releasedPrevious ? "\n\nThe previous answer was cleared to make room."
                                : "\n\nThe previous answer and the tree are kept.";
    return message;
}

std::string decodedTooLargeMessage(std::string_view url, std::size_t textBytes,
                                   std::size_t capBytes) {
    return "The answer from " + std::string(url) + " is too large to show: its text is " +
           mebibytes(textBytes) + " once decoded, over the limit of " + mebibytes(capBytes) +
           " an answer may have.\n\nThe previous answer and the tree are kept.";
}

}  // namespace pelmatic::MemoryBudget
