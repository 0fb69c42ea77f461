#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

namespace pelmatic::test {

// What a message box showed when it was caught.
struct CaughtMessage {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    int buttonCount = 0;
    Qt::TextFormat textFormat = Qt::AutoText;
    bool modal = false;
    // Whether the window the box belongs to was still shown.
    bool parentVisible = false;
};

// Watches for the program's modal message boxes while it lives, notes what each one showed and
// presses its OK button, as a user would.
class MessageBoxCatcher : public QObject {
    Q_OBJECT

  public:
    MessageBoxCatcher();

    const QVector<CaughtMessage>& messages() const { return messages_; }

  private:
    void poll();

    QTimer timer_;
    QVector<CaughtMessage> messages_;
};

}  // namespace pelmatic::test
