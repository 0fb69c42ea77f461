#pragma once

#include <QObject>

class QAction;
class QKeySequence;
class QMenu;
class QPoint;
class QTreeView;

namespace pelmatic {

// The tree view's menu and keys: copy the selected label (actionCopyLabel), open or close every
// level (actionExpandAll, actionCollapseAll); none of them changes a label, a node or the state.
class TreeContextMenu : public QObject {
    Q_OBJECT

  public:
    // Attaches to view, which must already have its model, and lives as long as it.
    explicit TreeContextMenu(QTreeView* view);

    // Adds an action of the window's (it keeps its own shortcut) to the end of the menu.
    void addWindowAction(QAction* action);

  private:
    QAction* addAction(const char* name, const QString& text, const QKeySequence& shortcut);
    void copyLabel();
    void expandAll();
    void collapseAll();
    void updateActions();
    void popup(const QPoint& globalPos);
    // Where the keyboard opens the menu: at the current node, else at the view's top left.
    void popupAtCurrentNode();

    QTreeView* view_;
    QMenu* menu_;
    QAction* copy_;
    QAction* expandAll_;
    QAction* collapseAll_;
    bool windowActionsSeparated_ = false;
};

}  // namespace pelmatic
