#pragma once

#include <QObject>

class QAction;
class QKeySequence;
class QMenu;
class QPoint;
class QTreeView;

namespace pelmatic {

// What a reader of an answer expects around a tree view: copy the selected node's label, open
// or close every level, from the view's context menu or by key. Each of them only looks at the
// tree or changes what is open; no label, node or state of the window changes.
//
// The shortcuts belong to the view itself, not to its children, so that a label being edited in
// place keeps its editor's own keys. The view's own keys (*, +, -, the arrows, F2) are left as
// they are. The actions are the view's, named actionCopyLabel, actionExpandAll and
// actionCollapseAll.
class TreeContextMenu : public QObject {
    Q_OBJECT

  public:
    // Attaches to view, which must already have its model, and lives as long as it.
    explicit TreeContextMenu(QTreeView* view);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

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
};

}  // namespace pelmatic
