#include "window/ControlFactory.h"

#include <limits>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "window/Twips.h"
#include "window/WindowFonts.h"

namespace pelmatic::ControlFactory {

namespace {

template <typename Control>
Control* make(QWidget* parent, const char* name) {
    auto* control = new Control(parent);
    control->setObjectName(QString::fromLatin1(name));
    control->setFont(controlFont());
    return control;
}

}  // namespace

QGroupBox* frame(QWidget* parent, const char* name, const QString& caption, int left, int top,
                 int width, int height) {
    auto* box = make<QGroupBox>(parent, name);
    box->setTitle(caption);
    box->setGeometry(twipsRect(left, top, width, height));
    return box;
}

QLabel* label(QWidget* parent, const char* name, const QString& caption, int left, int top) {
    auto* text = make<QLabel>(parent, name);
    // A caption is shown as typed, never read as rich text or a mnemonic.
    text->setTextFormat(Qt::PlainText);
    text->setText(caption);
    text->move(twipsPoint(left, top));
    text->adjustSize();
    return text;
}

QLineEdit* textBox(QWidget* parent, const char* name, QLabel* label, const QString& text, int left,
                   int top, int width, int height) {
    auto* box = make<QLineEdit>(parent, name);
    // QLineEdit cuts text at 32767 characters unless told otherwise.
    box->setMaxLength(std::numeric_limits<int>::max());
    box->setText(text);
    // A text longer than the box shows its beginning, not its end.
    box->setCursorPosition(0);
    box->setGeometry(twipsRect(left, top, width, height));
    if (label) {
        label->setBuddy(box);
        box->setAccessibleName(label->text());
    }
    return box;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption, int left, int top,
                    int width, int height) {
    auto* push = make<QPushButton>(parent, name);
    push->setText(caption);
    push->setAutoDefault(false);
    push->setDefault(false);
    push->setGeometry(twipsRect(left, top, width, height));
    return push;
}

}  // namespace pelmatic::ControlFactory
