#include "window/UserMessage.h"

#include <QMessageBox>

namespace pelmatic::UserMessage {

void show(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

}  // namespace pelmatic::UserMessage
