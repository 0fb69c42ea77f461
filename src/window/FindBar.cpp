#include "window/FindBar.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "window/BusyCursor.h"
#include "window/TreeViewModel.h"

namespace pelmatic {

// Over the view rather than beside it, so that the designed layout never moves; the search
// opens the levels above a match, selects it and scrolls it into view, and the result is said
// in place and to screen readers, never in a message box.
FindBar::FindBar(QTreeView* view, TreeViewModel& model, const TreeView& tree)
    : QFrame(view->parentWidget()), view_(view), model_(model), finder_(tree) {
    setObjectName(QStringLiteral("findBar"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setAccessibleName(QStringLiteral("Find in the answer"));

    // The field has a row of its own, the width of the tree: a typical value (some 30
    // characters) shows whole. The result and the buttons go below it.
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(4, 2, 4, 2);
    rows->setSpacing(2);
    auto* fieldRow = new QHBoxLayout;
    auto* row = new QHBoxLayout;
    fieldRow->setSpacing(4);
    row->setSpacing(4);
    rows->addLayout(fieldRow);
    rows->addLayout(row);
    auto* caption = new QLabel(QStringLiteral("&Find:"), this);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("findField"));
    field_->setAccessibleName(QStringLiteral("Find in the answer"));
    field_->setClearButtonEnabled(true);
    // The clear button is Qt's own, with an icon and no name: it gets one.
    for (QToolButton* clear : field_->findChildren<QToolButton*>())
        clear->setAccessibleName(QStringLiteral("Clear the find field"));
    caption->setBuddy(field_);
    result_ = new QLabel(this);
    result_->setObjectName(QStringLiteral("findResult"));
    result_->setTextFormat(Qt::PlainText);
    // No name of its own: a screen reader reads its text, the result.
    auto* previous = new QToolButton(this);
    previous->setObjectName(QStringLiteral("findPrevious"));
    previous->setText(QStringLiteral("Previous"));
    previous->setToolTip(QStringLiteral("Previous match (Shift+F3)"));
    auto* next = new QToolButton(this);
    next->setObjectName(QStringLiteral("findNext"));
    next->setText(QStringLiteral("Next"));
    next->setToolTip(QStringLiteral("Next match (F3)"));
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("findClose"));
    close->setText(QStringLiteral("Close"));
    close->setToolTip(QStringLiteral("Close (Escape)"));
    fieldRow->addWidget(caption);
    fieldRow->addWidget(field_, 1);
    row->addWidget(result_, 1);
    row->addWidget(previous);
    row->addWidget(next);
    row->addWidget(close);

    connect(previous, &QToolButton::clicked, this, &FindBar::findPrevious);
    connect(next, &QToolButton::clicked, this, &FindBar::findNext);
    connect(close, &QToolButton::clicked, this, &FindBar::dismiss);
    // Typing finds as it goes, starting at the current node itself.
    connect(field_, &QLineEdit::textEdited, this,
            [this] { search(TreeFinder::Direction::Forward, true); });
    // Escape anywhere in the bar closes it.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &FindBar::dismiss);
    // Enter finds the next match, Shift+Enter the previous one.
    field_->installEventFilter(this);
    // A new answer or a cleared tree makes the last result meaningless.
    connect(&model_, &QAbstractItemModel::modelReset, this, [this] { say({}); });

    hide();
}

void FindBar::place() {
    // Over the bottom rows of the view, as wide as the view: nothing else moves.
    const int height = sizeHint().height();
    const QRect tree = view_->geometry();
    setGeometry(tree.left(), tree.bottom() + 1 - height, tree.width(), height);
    raise();
}

void FindBar::open() {
    place();
    show();
    field_->setFocus(Qt::ShortcutFocusReason);
    field_->selectAll();
}

void FindBar::dismiss() {
    hide();
    view_->setFocus(Qt::OtherFocusReason);
}

void FindBar::findNext() { search(TreeFinder::Direction::Forward, false); }

void FindBar::findPrevious() { search(TreeFinder::Direction::Backward, false); }

QString FindBar::result() const { return result_->text(); }

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                findPrevious();
            else
                findNext();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void FindBar::search(TreeFinder::Direction direction, bool includeCurrent) {
    if (field_->text().isEmpty()) {
        say({});
        return;
    }
    TreeFinder::Result found;
    {
        // A walk of a million labels takes a few tens of milliseconds.
        BusyCursor busy;
        found = finder_.find(field_->text(), TreeViewModel::nodeOf(view_->currentIndex()),
                             direction, includeCurrent);
    }
    if (found.node == 0) {
        say(QStringLiteral("no match"));
        return;
    }
    const QModelIndex index = model_.indexOf(found.node);
    for (QModelIndex above = index.parent(); above.isValid(); above = above.parent())
        view_->expand(above);
    view_->setCurrentIndex(index);
    view_->scrollTo(index);
    // The bar covers the view's bottom rows: a match scrolled to one of them goes mid-view.
    const QRect row = view_->visualRect(index);
    const QPoint rowBottom = view_->viewport()->mapTo(parentWidget(), row.bottomLeft());
    if (isVisible() && rowBottom.y() >= y())
        view_->scrollTo(index, QAbstractItemView::PositionAtCenter);
    say(QStringLiteral("%1 of %2").arg(found.ordinal).arg(found.matches));
}

void FindBar::say(const QString& result) {
    result_->setText(result);
    // The field is where a screen reader is; its description carries the result, and the
    // change is announced as such (Qt itself announces only a name's change).
    if (field_->accessibleDescription() == result) return;
    field_->setAccessibleDescription(result);
    QAccessibleEvent changed(field_, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

}  // namespace pelmatic
