#pragma once

#include <QFrame>

#include "tree/TreeView.h"
#include "window/TreeFinder.h"

class QLabel;
class QLineEdit;
class QToolButton;
class QTreeView;

namespace pelmatic {

class TreeViewModel;

// A find field over a tree view's bottom: selects the next label holding its text ("3 of 12").
class FindBar : public QFrame {
    Q_OBJECT

  public:
    FindBar(QTreeView* view, TreeViewModel& model, const TreeView& tree);

    // Shows the field over the view's bottom with its text selected, and gives it the focus.
    void open();
    // Hides it and gives the focus back to the view.
    void dismiss();
    void findNext();
    void findPrevious();

    QLineEdit* field() const { return field_; }
    // What the last search said: "3 of 12", "no match", or empty.
    QString result() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void search(TreeFinder::Direction direction, bool includeCurrent);
    void say(const QString& result);
    void place();

    QTreeView* view_;
    TreeViewModel& model_;
    TreeFinder finder_;
    QLineEdit* field_;
    QLabel* result_;
};

}  // namespace pelmatic
