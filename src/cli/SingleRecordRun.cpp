#include "SingleRecordRun.h"

#include <optional>

#include "AnswerLoad.h"
#include "AnswerOutput.h"
#include "ExitCode.h"
#include "exchange/ExchangeMessages.h"
#include "http/HttpRequest.h"
#include "request/RequestComposer.h"
#include "tree/ResponseTree.h"
#include "tree/TreeView.h"
#include "xml/XmlDocument.h"

namespace pelmatic::cli {

int runSingleRecord(const VerifierOptions& options, const VerifierEnvironment& environment,
                    std::ostream& out, std::ostream& err) {
    const std::string request = CreateSendingXML(options.fields);
    if (options.printRequest) {
        out << request << '\n';
        return toStatus(out.flush() ? ExitCode::Answered : ExitCode::OutputFailed);
    }

    const std::string& url = options.fields.endpointUrl;
    if (!environment.endpoints.accepts(url)) {
        err << rejectedEndpointMessage(environment.endpoints) << '\n';
        return toStatus(ExitCode::EndpointRefused);
    }
    // The composer writes only what XML can carry, so this holds; the gate stays because
    // nothing that is not a well-formed document may leave the machine.
    XmlDocument requestDocument;
    if (!requestDocument.loadXML(request)) {
        err << requestNotWellFormedMessage(requestDocument.lastError()) << ".\n";
        return toStatus(ExitCode::UsageError);
    }

    HttpRequest transfer(environment.httpOptions);
    try {
        transfer.open("post", url, false);
        transfer.send(request);
    } catch (const HttpError& failure) {
        err << notReachedMessage(url, failure.what()) << ".\n";
        return toStatus(ExitCode::NotReached);
    }

    const HttpResponse& response = transfer.response();
    const std::string& answerText = response.decoded.text;
    XmlDocument answer;
    if (const std::optional<std::string> problem = loadAnswer(answer, response, url)) {
        err << *problem << ".\n";
        // As the window keeps it for a look, the text is still shown when it was asked for.
        if (options.format == AnswerFormat::Xml) out << answerText << '\n';
        out.flush();
        return toStatus(ExitCode::NotWellFormed);
    }

    switch (options.format) {
        case AnswerFormat::Xml:
            out << answerText << '\n';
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
    return toStatus(out.flush() ? ExitCode::Answered : ExitCode::OutputFailed);
}

}  // namespace pelmatic::cli
