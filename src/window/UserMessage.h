#pragma once

#include <QString>

class QWidget;

namespace pelmatic {

// Every message the program gives: modal, titled Pelmatic, one OK button, no icon, plain text.
namespace UserMessage {

inline const QString title = QStringLiteral("Pelmatic");

void show(QWidget* parent, const QString& text);

}  // namespace UserMessage

}  // namespace pelmatic
