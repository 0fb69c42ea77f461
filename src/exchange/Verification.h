#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "exchange/ExchangeRecord.h"
#include "exchange/MemoryBudget.h"
#include "http/HttpOptions.h"
#include "http/HttpTransferPool.h"
#include "shared/AcceptedEndpoints.h"
#include "tree/TreeView.h"
#include "xml/XmlDocument.h"

namespace pelmatic {

// What one verification may take: the transfer's bounds, the memory of its answer, and a flag
// that stops it from another thread.
struct VerificationBounds {
    HttpOptions http = {};
    // What the answer's document (and its tree, when one is built) may take.
    std::size_t memoryBudget = MemoryBudget::defaultBytes();
    // Once set, a transfer under way stops within about a second and the verification is
    // cancelled: it keeps nothing and has nothing to tell.
    const std::atomic<bool>* cancel = nullptr;
};

// What the caller does with the answer once it is parsed.
struct AnswerUse {
    // Build the answer's tree aside (the window shows it); a command line only reads fields.
    bool buildTree = false;
    // What the caller's shown answer takes now (MemoryBudget::heldCost). An answer that fits the
    // budget alone but not beside it is parsed, and its tree left to buildTreeAside once the
    // caller has let its own answer go.
    std::size_t heldBytes = 0;
};

// One verification's whole result, a plain value that belongs to its caller alone: the record
// of the exchange (outcome, failure kind, the user's words, request and answer as they went),
// the answer's decoded text and its parsed document, and the tree built aside.
struct Verification {
    ExchangeRecord record;
    // The caller stopped it: nothing of it is to be kept or told.
    bool cancelled = false;
    // Refused because the request text is not a well-formed document (rather than for its
    // endpoint); nothing was sent.
    bool requestNotWellFormed = false;
    // The answer's text, when the caller keeps it: answered, or not well-formed (kept for a
    // look).
    std::string answerText;
    bool keepsAnswerText = false;
    // Answered: the parsed answer. Not well-formed: an empty document holding the reason.
    std::unique_ptr<XmlDocument> document;
    // Answered with AnswerUse::buildTree: the answer's tree, unless needsRoom.
    std::unique_ptr<TreeView> tree;
    // The tree waits for buildTreeAside: it fits only once the caller's answer is let go.
    bool needsRoom = false;
    // The answer's estimated cost in memory, once worked out.
    std::size_t neededBytes = 0;

    ExchangeOutcome outcome() const { return record.outcome; }
    // The user's words in full, as the window shows them; empty when answered.
    const std::string& message() const { return record.failureMessage; }
    // Their first paragraph, ending in a full stop: what happened, without what the window
    // keeps of its previous answer.
    std::string summary() const;
};

// One verification from start to end: checks url against endpoints and the request text for
// well-formedness, posts it, decodes the answer, parses it within the memory budget and, when
// asked, builds its tree aside. Touches nothing but its arguments, so it runs on any thread;
// never throws for a failure it can name (memory running out included).
Verification verify(const std::string& requestText, const std::string& url,
                    const AcceptedEndpoints& endpoints, const VerificationBounds& bounds,
                    AnswerUse use = {});

// The same verification from the point where its transfer ended, for a caller that runs many
// transfers at once over a pool: result is what the pool reported for url.
Verification concludeTransfer(const std::string& url, HttpResult&& result,
                              const VerificationBounds& bounds, AnswerUse use = {});

// Builds the tree of an answer left with needsRoom, once the caller has let its own go; on
// failure the verification becomes out of budget.
void buildTreeAside(Verification& verification, const VerificationBounds& bounds);

}  // namespace pelmatic
