#pragma once

#include <QHeaderView>

namespace pelmatic {

// The header of a tree whose header is hidden: a column is as wide as the rows it shows, and
// the header's own caption, never seen, takes no room. Measuring that caption would load a
// bold variant of the tree's font for nothing, on the way to the window's first paint.
class RowSizedHeader : public QHeaderView {
  public:
    explicit RowSizedHeader(QWidget* parent);

  protected:
    QSize sectionSizeFromContents(int logicalIndex) const override;
};

}  // namespace pelmatic
