/*
 * A repeating timer, which also fires inside a modal box's own event loop, copies the active
 * message box's state into a list and then dismisses it.
 */
#include "MessageBoxCatcher.h"

#include <QAbstractButton>
#include <QApplication>

namespace pelmatic::test {

MessageBoxCatcher::MessageBoxCatcher() {
    connect(&timer_, &QTimer::timeout, this, &MessageBoxCatcher::poll);
    timer_.start(10);
}

void MessageBoxCatcher::poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The cast also gives null for a modal widget of another kind, which stays open.
    if (!box || !box->isVisible()) return;
    CaughtMessage caught;
    caught.title = box->windowTitle();
    caught.text = box->text();
    caught.icon = box->icon();
    caught.buttons = box->standardButtons();
    caught.buttonCount = int(box->buttons().size());
    caught.textFormat = box->textFormat();
    caught.modal = box->isModal();
    caught.parentVisible = box->parentWidget() && box->parentWidget()->isVisible();
    messages_.push_back(caught);
    // Dismissed only after the copy, since closing changes what was read, such as visibility.
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->reject();
}

}  // namespace pelmatic::test
