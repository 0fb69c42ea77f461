/*
 * Composes one record's request, posts it and turns the outcome into output and an exit status.
 * With printRequest set, the request itself is printed and the run ends before verify is called.
 * Otherwise the outcome is mapped to an exit code first: a failure puts its summary on err, an
 * answer goes to out as text, JSON or a tree. Success is returned only after out has flushed.
 */
#include "SingleRecordRun.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "AnswerOutput.h"
#include "ExitCode.h"
#include "exchange/Verification.h"
#include "request/RequestComposer.h"
#include "tree/ResponseTree.h"
#include "tree/TreeView.h"

namespace pelmatic::cli {

namespace {

// Refused stands for two exit codes: requestNotWellFormed tells a request that did not parse, a
// usage error, from an endpoint that is not accepted.
ExitCode exitCodeOf(const Verification& verification) {
    switch (verification.outcome()) {
        case ExchangeOutcome::Refused:
            return verification.requestNotWellFormed ? ExitCode::UsageError
                                                     : ExitCode::EndpointRefused;
        case ExchangeOutcome::NotReached:
            return ExitCode::NotReached;
        case ExchangeOutcome::NotWellFormed:
            return ExitCode::NotWellFormed;
        case ExchangeOutcome::OutOfBudget:
            return ExitCode::OutOfMemory;
        case ExchangeOutcome::None:
        case ExchangeOutcome::Answered:
            break;
    }
    return ExitCode::Answered;
}

// Whether out took everything; says why not on err.
bool written(std::ostream& out, std::ostream& err) {
    // Cleared so that an errno left by an earlier call is not given as the reason; when it stays 0
    // the message names none.
    errno = 0;
    if (out.flush()) return true;
    // Kept before writing to err, which may itself change errno.
    const int reason = errno;
    err << "Cannot write the answer to standard output"
        << (reason ? std::string(": ") + std::strerror(reason) : std::string()) << ".\n";
    return false;
}

}  // namespace

int runSingleRecord(const VerifierOptions& options, const VerifierEnvironment& environment,
                    std::ostream& out, std::ostream& err) {
    const std::string request = CreateSendingXML(options.fields);
    if (options.printRequest) {
        out << request << '\n';
        return written(out, err) ? toStatus(ExitCode::Answered) : toStatus(ExitCode::OutputFailed);
    }

    const VerificationBounds bounds{environment.httpOptions, environment.memoryBudget};
    const Verification verification =
        verify(request, options.fields.endpointUrl, environment.endpoints, bounds);
    const ExitCode code = exitCodeOf(verification);
    if (code != ExitCode::Answered) {
        err << verification.summary() << '\n';
        // As the window keeps it for a look, the text is still shown when it was asked for.
        if (code == ExitCode::NotWellFormed && options.format == AnswerFormat::Xml)
            out << declaredAsUtf8(verification.answerText) << '\n';
        // The result of this flush is not looked at: the exchange's own failure decides the
        // status.
        out.flush();
        return toStatus(code);
    }

    const XmlDocument& answer = *verification.document;
    switch (options.format) {
        case AnswerFormat::Xml:
            out << declaredAsUtf8(verification.answerText) << '\n';
            break;
        case AnswerFormat::Json:
            out << recordJson(answer);
            break;
        case AnswerFormat::Tree: {
            TreeView tree;
            CreateNodes(answer, tree);
            out << treeText(tree);
            break;
        }
    }
    return written(out, err) ? toStatus(ExitCode::Answered) : toStatus(ExitCode::OutputFailed);
}

}  // namespace pelmatic::cli
