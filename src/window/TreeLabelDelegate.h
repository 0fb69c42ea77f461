#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QStyledItemDelegate>

namespace pelmatic {

// Draws the output tree's rows as the standard delegate does, but lays out each label once:
// rows that share a label (TreeViewModel::LabelIdentityRole) share its measured size and its
// shaped glyphs, so a page of rows of one long text lays that text out once, not per row; and
// each row draws only the glyphs that fall on the screen, not the whole label.
class TreeLabelDelegate : public QStyledItemDelegate {
    Q_OBJECT

  public:
    // Forgets what it measured whenever model resets or changes a label.
    TreeLabelDelegate(const QAbstractItemModel* model, QObject* parent);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

  private:
    struct ShapedLabel {
        QList<QGlyphRun> runs;  // positioned from the top left of the text
        qreal height = 0;
    };

    void forget();
    const ShapedLabel& shaped(qulonglong identity, const QString& text, const QFont& font) const;

    mutable QHash<qulonglong, QSize> sizes_;
    mutable QHash<qulonglong, ShapedLabel> texts_;
    mutable QFont textFont_;
};

}  // namespace pelmatic
