#include "window/TreeContextMenu.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QTreeView>

#include "window/BusyCursor.h"
#include "window/TreeViewModel.h"

namespace pelmatic {

TreeContextMenu::TreeContextMenu(QTreeView* view)
    : QObject(view), view_(view), menu_(new QMenu(view)) {
    setObjectName(QStringLiteral("tvwOutputMenu"));
    menu_->setObjectName(QStringLiteral("tvwOutputContextMenu"));

    copy_ = addAction("actionCopyLabel", QStringLiteral("&Copy"), QKeySequence::Copy);
    menu_->addSeparator();
    // Ctrl with * or / (on the keypad too): the plain keys stay the view's own, where * opens
    // everything below the current node.
    expandAll_ = addAction("actionExpandAll", QStringLiteral("&Expand all"),
                           QKeySequence(Qt::ControlModifier | Qt::Key_Asterisk));
    collapseAll_ = addAction("actionCollapseAll", QStringLiteral("C&ollapse all"),
                             QKeySequence(Qt::ControlModifier | Qt::Key_Slash));

    connect(copy_, &QAction::triggered, this, &TreeContextMenu::copyLabel);
    connect(expandAll_, &QAction::triggered, this, &TreeContextMenu::expandAll);
    connect(collapseAll_, &QAction::triggered, this, &TreeContextMenu::collapseAll);

    // The menu key opens the menu through a context menu event; Shift+F10 is the other key
    // desktops use for it, and Qt gives it no meaning of its own.
    auto* openMenu = new QAction(view_);
    openMenu->setObjectName(QStringLiteral("actionOpenTreeMenu"));
    openMenu->setShortcut(QKeySequence(Qt::ShiftModifier | Qt::Key_F10));
    openMenu->setShortcutContext(Qt::WidgetShortcut);
    view_->addAction(openMenu);
    connect(openMenu, &QAction::triggered, this, &TreeContextMenu::popupAtCurrentNode);

    // Mouse and menu-key requests alike. A scroll area reports the place in its viewport; for
    // the menu key the platform names the current node's place.
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { popup(view_->viewport()->mapToGlobal(pos)); });
    connect(view_->model(), &QAbstractItemModel::modelReset, this, &TreeContextMenu::updateActions);
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TreeContextMenu::updateActions);
    updateActions();

    view_->setAccessibleDescription(
        QStringLiteral("The service's answer. Ctrl+C copies the selected label, Ctrl+* opens "
                       "and Ctrl+/ closes every level; the context menu offers the same."));
}

QAction* TreeContextMenu::addAction(const char* name, const QString& text,
                                    const QKeySequence& shortcut) {
    auto* action = new QAction(text, view_);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(shortcut);
    // The view's own shortcut, not its children's: a label being edited in place keeps its
    // editor's keys. The view's own keys (*, +, -, the arrows, F2) stay as they are.
    action->setShortcutContext(Qt::WidgetShortcut);
    // The menu shows each shortcut, so that the keys can be learnt from it.
    action->setShortcutVisibleInContextMenu(true);
    view_->addAction(action);
    menu_->addAction(action);
    return action;
}

void TreeContextMenu::copyLabel() {
    const QModelIndex current = view_->currentIndex();
    if (!current.isValid()) return;
    // The whole label: the view shows long ones cut short.
    QGuiApplication::clipboard()->setText(current.data(TreeViewModel::FullLabelRole).toString());
}

void TreeContextMenu::expandAll() {
    // An answer of a million nodes takes about a second to lay out in full, or to fold up.
    BusyCursor busy;
    view_->expandAll();
}

void TreeContextMenu::collapseAll() {
    BusyCursor busy;
    view_->collapseAll();
}

void TreeContextMenu::addWindowAction(QAction* action) {
    if (!windowActionsSeparated_) {
        menu_->addSeparator();
        windowActionsSeparated_ = true;
    }
    action->setShortcutVisibleInContextMenu(true);
    menu_->addAction(action);
}

void TreeContextMenu::updateActions() {
    const bool hasNodes = view_->model()->rowCount() > 0;
    copy_->setEnabled(view_->currentIndex().isValid());
    expandAll_->setEnabled(hasNodes);
    collapseAll_->setEnabled(hasNodes);
}

void TreeContextMenu::popup(const QPoint& globalPos) {
    updateActions();
    menu_->popup(globalPos);
}

void TreeContextMenu::popupAtCurrentNode() {
    const QRect node = view_->visualRect(view_->currentIndex());
    const QPoint corner = node.isValid() ? node.bottomLeft() : QPoint(0, 0);
    popup(view_->viewport()->mapToGlobal(corner));
}

}  // namespace pelmatic
