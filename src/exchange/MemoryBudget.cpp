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

// A document node is sixteen bytes, in blocks of 4,096; the document also keeps one block of
// text as long as the text it was read from, and the parser's own buffers and tables stay
// within what its first block and a few pages hold (a document's names are bounded).
constexpr std::size_t bytesPerDocumentNode = 16;
constexpr std::size_t bytesPerDocument = 256 << 10;
// A tree node: its record, its slots in the child index and the key index, beside its key and
// label in the tree's text (counted apart), as the pages the tree touches hold them.
constexpr std::size_t bytesPerTreeNode = 48;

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

// How many bytes of a bytesEqual() mask are set. Each is 0x80 or 0, so the multiply sums the
// bytes' flags into the top byte: a popcount without the instruction, which the baseline
// x86-64 lacks (std::popcount is then a library call, most of this pass's time).
std::size_t countFlags(std::uint64_t mask) {
    return std::size_t(((mask >> 7) * 0x0101010101010101ull) >> 56);
}

std::size_t documentCost(std::string_view text) {
    // Every node but text starts with '<', and an end tag ("</") is no node of its own. A text
    // node ends where the next '<' starts, and either the byte before that '<' is not the '>'
    // that ends a tag, or the text itself ends in a '>': there are no more of those than '>'
    // beyond one a tag. Attributes are not kept. Eight bytes at a time, each byte's match a
    // bit, so the pass runs at memory speed (the answer may be half a gigabyte).
    std::size_t opens = 0, endTags = 0, textEnds = 0, closes = 0;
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
        std::uint64_t slashNext = bytesEqual(word, '/') >> 8;
        if (at + 8 < size && bytes[at + 8] == '/') slashNext |= std::uint64_t{0x80} << 56;
        const std::uint64_t gtPrevious = (gt << 8) | gtBefore;
        opens += countFlags(lt);
        endTags += countFlags(lt & slashNext);
        textEnds += countFlags(lt & ~gtPrevious);
        closes += countFlags(gt);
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
        afterGt = c == '>';
    }
    const std::size_t markup = opens - endTags;
    const std::size_t textsEndingInGt = closes > opens ? closes - opens : 0;
    const std::size_t nodes = markup + textEnds + textsEndingInGt + 1;
    return saturatingAdd(size + bytesPerDocument, saturatingMultiply(nodes, bytesPerDocumentNode));
}

std::size_t documentCostBound(std::size_t size) {
    // Every node is markup, counted at its '<', or a text that ends before a '<' or, at most one
    // more, in a '>': never more than two nodes a byte, and one.
    return saturatingAdd(
        size + bytesPerDocument,
        saturatingMultiply(saturatingAdd(saturatingMultiply(size, 2), 1), bytesPerDocumentNode));
}

std::size_t treeCost(const XmlDocument& document, std::size_t textBytes) {
    // The builder adds a node for the root, each child, each grandchild and, below a grandchild
    // with content, one for its text. Each node's key is its parent's key and its own number
    // ("3 ID", "3 ID12 subID", "3 ID12 subID12"); an element's label is its name, a text's the
    // whole text of its parent (stored once for all of them), the node below a grandchild the
    // grandchild's text. No text is stored more than twice, so textBytes bounds the labels.
    const XmlNode root = document.documentElement();
    if (root.isNull()) return 0;
    std::size_t bytes = bytesPerTreeNode + root.NodeName().size();
    std::size_t labels = 0;
    const XmlNodeList children = root.childNodes();
    std::size_t iDigits = 1, iNext = 10;
    for (std::size_t i = 0;; ++i) {
        const XmlNode child = children.item(i);
        if (child.isNull()) break;
        if (i == iNext) ++iDigits, iNext *= 10;
        const std::size_t levelOneKey = iDigits + 3;
        bytes += bytesPerTreeNode + levelOneKey + child.NodeName().size();
        const XmlNodeList grandchildren = child.childNodes();
        std::size_t jDigits = 1, jNext = 10;
        bool wholeTextStored = false;
        for (std::size_t j = 0;; ++j) {
            const XmlNode grandchild = grandchildren.item(j);
            if (grandchild.isNull()) break;
            if (j == jNext) ++jDigits, jNext *= 10;
            const std::size_t levelTwoKey = levelOneKey + jDigits + 6;
            const bool isText = grandchild.hasName("#text");
            bytes += bytesPerTreeNode + levelTwoKey + (isText ? 0 : grandchild.NodeName().size());
            if (isText && !wholeTextStored) {
                labels += child.textLength();
                wholeTextStored = true;
            }
            if (isText || grandchild.childNodes().item(0).isNull()) continue;
            if (const std::size_t text = grandchild.textLength(); text > 0) {
                bytes += bytesPerTreeNode + levelTwoKey + jDigits;
                labels += text;
            }
        }
    }
    return saturatingAdd(bytes, std::min(labels, saturatingMultiply(textBytes, 2)));
}

std::size_t treeCostBound(std::size_t textBytes) {
    // No more nodes than two a byte of text, and one (as documentCostBound has it); a key is
    // at most three numbers of a node's 32 bits and the words between them; labels as treeCost.
    constexpr std::size_t longestKey = 3 * 10 + std::string_view(" ID subID").size();
    const std::size_t nodes = saturatingAdd(saturatingMultiply(textBytes, 2), 1);
    return saturatingAdd(saturatingMultiply(nodes, bytesPerTreeNode + longestKey),
                         saturatingMultiply(textBytes, 2));
}

std::size_t heldCost(VerificationState& state, const TreeView& tree) {
    std::size_t held = tree.memoryBytes();
    // The shown document's load was measured: its peak bounds what it still holds, and is
    // known without another pass over the text.
    if (state.hasResponseDocument() && state.ResponseDocument().hasRoot())
        held = saturatingAdd(held, state.ResponseDocument().lastLoadPeakBytes());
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

std::string decodedTooLargeMessage(std::string_view url, std::size_t capBytes) {
    return "The answer from " + std::string(url) +
           " is too large to show: its text once decoded is over the limit of " +
           mebibytes(capBytes) +
           " an answer may have.\n\nThe previous answer and the tree are kept.";
}

}  // namespace pelmatic::MemoryBudget
