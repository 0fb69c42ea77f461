#include "window/RowSizedHeader.h"

namespace pelmatic {

namespace {

// What the header would compute from its font as the narrowest column; set here so that it
// is never computed.
constexpr int narrowestColumn = 10;

}  // namespace

RowSizedHeader::RowSizedHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setMinimumSectionSize(narrowestColumn);
}

QSize RowSizedHeader::sectionSizeFromContents(int logicalIndex) const {
    (void)logicalIndex;
    return {};
}

}  // namespace pelmatic
