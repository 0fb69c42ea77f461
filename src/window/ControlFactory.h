#pragma once

#include <QString>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace pelmatic {

// Makes the window's controls as they were designed: each with its object name, its caption or
// initial text, its place and size in twips relative to its container, and the controls' font.
namespace ControlFactory {

QGroupBox* frame(QWidget* parent, const char* name, const QString& caption, int left, int top,
                 int width, int height);

// A label is as large as its caption; only its place is given.
QLabel* label(QWidget* parent, const char* name, const QString& caption, int left, int top);

// A plain single-line box with no length limit. The label becomes its buddy and its
// accessible name.
QLineEdit* textBox(QWidget* parent, const char* name, QLabel* label, const QString& text, int left,
                   int top, int width, int height);

// Never a default button, so that Enter in a box presses nothing.
QPushButton* button(QWidget* parent, const char* name, const QString& caption, int left, int top,
                    int width, int height);

}  // namespace ControlFactory

}  // namespace pelmatic
