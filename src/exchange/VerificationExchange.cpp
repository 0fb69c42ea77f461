#include "exchange/VerificationExchange.h"

#include <utility>

#include "exchange/Verification.h"

namespace pelmatic {

double VerifyXML(const std::string& sendingxmltext, const std::string& url,
                 ExchangeContext& context) {
    const auto runBlocking = [&](const std::function<void()>& job) {
        if (context.runBlocking)
            context.runBlocking(job);
        else
            job();
    };
    const VerificationBounds bounds{context.httpOptions, context.memoryBudget, context.cancel};
    const AnswerUse use{true, MemoryBudget::heldCost(context.state, context.tree)};

    // The whole verification, the parse and the tree build included, runs off the caller's
    // thread; only its result is swapped in here.
    Verification verification;
    runBlocking(
        [&] { verification = verify(sendingxmltext, url, context.endpoints, bounds, use); });
    // The caller stopped it (the window is closing): nothing of it is kept or told.
    if (verification.cancelled) return 0;

    if (verification.needsRoom) {
        // The answer fits the budget alone, not beside the one shown: that one goes first.
        XmlDocument().swap(context.state.ResponseDocument());
        context.tree.Nodes().Clear();
        std::string().swap(context.state.receivingxmltext);
        runBlocking([&] { buildTreeAside(verification, bounds); });
    }

    VerificationState& state = context.state;
    if (verification.keepsAnswerText) {
        state.receivingxmltext = std::move(verification.answerText);
        state.ResponseDocument().swap(*verification.document);
        if (verification.tree) context.tree.replaceContent(*verification.tree);
    }
    // The record is in place before the user is told, so that whatever follows the exchange
    // sees this one while the message is up.
    const double elapsed = verification.record.elapsedSeconds;
    state.lastExchange = std::move(verification.record);
    if (!state.lastExchange.failureMessage.empty())
        context.notify(state.lastExchange.failureMessage);
    return elapsed;
}

}  // namespace pelmatic
