#include "window/UserMessage.h"

#include <QMessageBox>

namespace pelmatic::UserMessage {

// Plain text, so that an answer's HTML quoted in a message is never rendered.
void show(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

}  // namespace pelmatic::UserMessage
