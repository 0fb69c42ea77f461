#include "window/ReadingIndent.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace pelmatic {

std::optional<QString> indentedForReading(const QString& xml) {
    // Qt's own reader and writer: the writer's auto-formatting breaks lines only between
    // elements, so text inside an element is never changed; the whitespace between elements
    // that the document had is dropped first, or it would be doubled.
    QXmlStreamReader reader(xml);
    QString declaration, out;
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError()) break;
        if (reader.isWhitespace()) continue;
        // The writer would add an encoding of its own; the declaration is shown as it came.
        if (reader.isStartDocument()) {
            const qsizetype end = xml.indexOf(QStringLiteral("?>"));
            if (end >= 0) declaration = xml.left(end + 2) + QLatin1Char('\n');
            continue;
        }
        writer.writeCurrentToken(reader);
    }
    // A preview ends part-way through its document: that is no fault of the document.
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        return std::nullopt;
    // The writer begins its first element on a line of its own.
    while (out.startsWith(QLatin1Char('\n'))) out.remove(0, 1);
    return declaration + out;
}

}  // namespace pelmatic
