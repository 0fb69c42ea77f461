#pragma once

#include <functional>
#include <vector>

#include <QString>

class QWidget;

namespace pelmatic {

// The kinds of control the window is made of.
enum class ControlKind { Frame, Label, TextBox, Button, Tree };

// One row of a window's design: what to make, where, and where to keep it.
struct ControlRow {
    const char* name;  // also the Qt object name
    ControlKind kind;
    const char* container;         // the name of an earlier frame, or nullptr for the window itself
    QString text;                  // caption or initial text
    int left, top, width, height;  // twips in the container; a label's size is its caption's
    int tabIndex;                  // the keyboard order among the controls that take focus
    const char* labelledBy;        // a text box's label: its buddy and accessible name
    std::function<void(QWidget*)> keep;  // stores the control made
};

// Makes every control of a design, in the window's fonts, and chains the keyboard order.
namespace ControlFactory {

void build(QWidget* window, const std::vector<ControlRow>& design);

}  // namespace ControlFactory

}  // namespace pelmatic
