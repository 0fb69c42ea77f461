#pragma once

#include <QAbstractItemModel>

#include "tree/TreeView.h"

namespace pelmatic {

// Shows a TreeView store in a Qt item view. The model holds nothing of its own: every question
// the view asks goes to the store, which answers in constant time, and the view asks only about
// the rows it shows, so a tree of a million nodes appears at once. A rebuild of the store is one
// model reset; an edit in place changes the node's label in the store and nothing else.
//
// A label is shown bounded: the view gets its first displayedCharacters characters, marked as
// cut with an ellipsis, so that painting a row or measuring the column costs what is shown,
// however long the label is and however many rows share it. The whole label is in the
// tooltip of a cut row (up to tooltipCharacters), behind FullLabelRole (what Copy takes) and
// behind EditRole (so that an edit in place never loses the rest).
class TreeViewModel : public QAbstractItemModel, private TreeViewObserver {
    Q_OBJECT

  public:
    // The role of the whole label as a QString; an invalid QVariant when memory ran out.
    static constexpr int FullLabelRole = Qt::UserRole + 1;
    // The same number for rows that share one label, and a new one when a label changes: a
    // delegate measures a label once by it (see TreeView::labelIdentity).
    static constexpr int LabelIdentityRole = Qt::UserRole + 2;
    static constexpr int displayedCharacters = 400;
    static constexpr int tooltipCharacters = 4000;

    explicit TreeViewModel(TreeView& tree, QObject* parent = nullptr);
    ~TreeViewModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The store's node behind an index; 0 for the invalid index (the top level).
    static TreeView::NodeIndex nodeOf(const QModelIndex& index);
    QModelIndex indexOf(TreeView::NodeIndex node) const;

  private:
    QVariant label(TreeView::NodeIndex node, int role) const;
    void treeAboutToReset() override;
    void treeReset() override;
    void nodeTextChanged(TreeView::NodeIndex node) override;

    TreeView& tree_;
};

}  // namespace pelmatic
