#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "exchange/ExchangeMessages.h"
#include "exchange/MemoryBudget.h"
#include "exchange/VerificationState.h"
#include "http/HttpRequest.h"
#include "shared/AcceptedEndpoints.h"
#include "tree/TreeView.h"

namespace pelmatic {

// How the exchange tells the user something: a modal message with one OK button.
using UserNotifier = std::function<void(const std::string& message)>;

// Runs a blocking job (the whole verification: transfer, decoding, parse and tree build) and
// returns once it has finished. The window runs it on a worker thread and keeps repainting
// meanwhile; the default runs it in place.
using BlockingRunner = std::function<void(const std::function<void()>& job)>;

struct ExchangeContext {
    const AcceptedEndpoints& endpoints;
    VerificationState& state;
    TreeView& tree;
    UserNotifier notify;
    HttpOptions httpOptions = {};
    BlockingRunner runBlocking = {};
    // Once set (from any thread), a transfer under way stops within about a second; VerifyXML
    // then returns 0, keeps nothing of it and tells nothing.
    const std::atomic<bool>* cancel = nullptr;
    // What the shown answer's document and tree may take (see MemoryBudget).
    std::size_t memoryBudget = MemoryBudget::defaultBytes();
};

// One verification (see verify()) run through context.runBlocking, its result then swapped into
// the state and the tree on the calling thread: the answer's text, its document and its tree.
// Returns the elapsed seconds, 0 for a rejected URL. The record of the exchange is stored
// before the user is told; every failure is told through context.notify and keeps what it
// says it keeps.
double VerifyXML(const std::string& sendingxmltext, const std::string& url,
                 ExchangeContext& context);

}  // namespace pelmatic
