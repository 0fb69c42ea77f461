/*
 * Reports a decoding error ahead of any parsing, recast as a parse error so that both failures
 * share one message format.
 */
#include "AnswerLoad.h"

#include "exchange/ExchangeMessages.h"

namespace pelmatic::cli {

std::optional<std::string> loadAnswer(XmlDocument& document, const HttpResponse& response,
                                      std::string_view url) {
    if (const std::optional<TextDecodeError>& error = response.decoded.error) {
        XmlParseError where;
        where.reason = error->reason;
        where.line = error->line;
        where.column = error->column;
        where.offset = error->byteOffset;
        // The result is ignored because the decoder's error is reported; the load is there so a
        // reused document doesn't keep an earlier answer.
        document.loadXML(std::string_view());
        return notWellFormedMessage(url, response.status, where);
    }
    if (!document.loadXML(response.decoded.text))
        return notWellFormedMessage(url, response.status, document.lastError());
    return std::nullopt;
}

}  // namespace pelmatic::cli
