/*
 * Turns a table of rows into live widgets in one pass, then chains their keyboard order in a
 * second. Controls are remembered by name so that later rows can use them as container or label; a
 * frame or label therefore has to stand before the rows that name it, and an unknown name makes
 * map::at throw std::out_of_range. A row's keep function, if set, runs once its control is placed
 * and labelled.
 */
#include "window/ControlFactory.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

#include "window/Twips.h"
#include "window/WindowFonts.h"

namespace pelmatic::ControlFactory {

namespace {

// The container becomes the Qt parent and so owns the control. A new ControlKind needs a case
// here, because build uses the returned pointer unchecked.
QWidget* make(ControlKind kind, QWidget* container, const ControlRow& row) {
    switch (kind) {
        case ControlKind::Frame: {
            auto* frame = new QGroupBox(container);
            frame->setTitle(row.text);
            return frame;
        }
        case ControlKind::Label: {
            auto* label = new QLabel(container);
            // A caption is shown as typed, never read as rich text or a mnemonic.
            label->setTextFormat(Qt::PlainText);
            label->setText(row.text);
            return label;
        }
        case ControlKind::TextBox: {
            auto* box = new QLineEdit(container);
            // QLineEdit cuts text at 32767 characters unless told otherwise.
            box->setMaxLength(std::numeric_limits<int>::max());
            box->setText(row.text);
            // A text longer than the box shows its beginning, not its end.
            box->setCursorPosition(0);
            return box;
        }
        case ControlKind::Button: {
            auto* button = new QPushButton(container);
            button->setText(row.text);
            // Never a default button, so that Enter in a box presses nothing.
            button->setAutoDefault(false);
            button->setDefault(false);
            return button;
        }
        case ControlKind::Tree:
            return new QTreeView(container);
    }
    return nullptr;
}

}  // namespace

void build(QWidget* window, const std::vector<ControlRow>& design) {
    std::map<std::string, QWidget*> made;
    std::vector<std::pair<int, QWidget*>> focusOrder;
    for (const ControlRow& row : design) {
        QWidget* container = row.container ? made.at(row.container) : window;
        QWidget* control = make(row.kind, container, row);
        control->setObjectName(QString::fromLatin1(row.name));
        control->setFont(row.kind == ControlKind::Tree ? treeFont() : controlFont());
        if (row.kind == ControlKind::Label) {
            // The width and height in a label's row are not read: adjustSize measures the caption,
            // which is why the font has to be set before this.
            control->move(twipsPoint(row.left, row.top));
            control->adjustSize();
        } else {
            control->setGeometry(twipsRect(row.left, row.top, row.width, row.height));
        }
        if (row.labelledBy) {
            // The cast is unchecked, so labelledBy must name a row of kind Label.
            auto* label = static_cast<QLabel*>(made.at(row.labelledBy));
            label->setBuddy(control);
            control->setAccessibleName(label->text());
        }
        if (control->focusPolicy() != Qt::NoFocus) focusOrder.emplace_back(row.tabIndex, control);
        made.emplace(row.name, control);
        if (row.keep) row.keep(control);
    }
    // Equal tab indexes keep the order of the design's rows.
    std::stable_sort(focusOrder.begin(), focusOrder.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Tab indexes 2, 0, 1 for A, B, C sort to B, C, A and give the pairs B-C and C-A; with fewer
    // than two controls no pair is made.
    for (std::size_t i = 1; i < focusOrder.size(); ++i)
        QWidget::setTabOrder(focusOrder[i - 1].second, focusOrder[i].second);
}

}  // namespace pelmatic::ControlFactory
