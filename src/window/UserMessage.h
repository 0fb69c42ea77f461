#pragma once

#include <QString>

class QWidget;

namespace pelmatic {

// Every message the program gives: a modal box titled with the program's name, one OK button,
// no icon, and plain text, so that an answer's HTML quoted in a message is never rendered.
namespace UserMessage {

inline const QString title = QStringLiteral("Pelmatic");

void show(QWidget* parent, const QString& text);

}  // namespace UserMessage

}  // namespace pelmatic
