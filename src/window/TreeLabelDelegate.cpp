#include "window/TreeLabelDelegate.h"

#include <limits>
#include <optional>

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include "window/TreeViewModel.h"

namespace pelmatic {

namespace {

// Enough for every row a view measures or paints at once; beyond it the cache starts again,
// so that scrolling through a million rows does not keep a million layouts.
constexpr qsizetype maximumKeptSizes = 4096;
constexpr qsizetype maximumKeptTexts = 512;

// The label's identity, or nothing for an index of another model.
std::optional<qulonglong> identityOf(const QModelIndex& index) {
    const QVariant identity = index.data(TreeViewModel::LabelIdentityRole);
    if (!identity.isValid()) return std::nullopt;
    return identity.toULongLong();
}

}  // namespace

TreeLabelDelegate::TreeLabelDelegate(const QAbstractItemModel* model, QObject* parent)
    : QStyledItemDelegate(parent) {
    connect(model, &QAbstractItemModel::modelReset, this, &TreeLabelDelegate::forget);
    connect(model, &QAbstractItemModel::dataChanged, this, &TreeLabelDelegate::forget);
}

void TreeLabelDelegate::forget() {
    sizes_.clear();
    texts_.clear();
}

QSize TreeLabelDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const auto identity = identityOf(index);
    if (!identity) return QStyledItemDelegate::sizeHint(option, index);
    const auto found = sizes_.constFind(*identity);
    if (found != sizes_.constEnd()) return *found;
    if (sizes_.size() >= maximumKeptSizes) sizes_.clear();
    const QSize size = QStyledItemDelegate::sizeHint(option, index);
    sizes_.insert(*identity, size);
    return size;
}

const TreeLabelDelegate::ShapedLabel& TreeLabelDelegate::shaped(qulonglong identity,
                                                                const QString& text,
                                                                const QFont& font) const {
    if (font != textFont_) {
        texts_.clear();
        textFont_ = font;
    }
    auto found = texts_.find(identity);
    if (found != texts_.end()) return *found;
    if (texts_.size() >= maximumKeptTexts) texts_.clear();
    // One line per line of the label, as the standard delegate lays them out.
    QTextLayout layout(text, font);
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(textOption);
    ShapedLabel label;
    layout.beginLayout();
    qreal top = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::numeric_limits<int>::max() / 4);
        line.setPosition(QPointF(0, top));
        top += line.height();
    }
    layout.endLayout();
    label.height = top;
    label.runs = layout.glyphRuns();
    return *texts_.insert(identity, label);
}

void TreeLabelDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const auto identity = identityOf(index);
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    if (!identity || item.text.isEmpty()) return QStyledItemDelegate::paint(painter, option, index);

    // The style draws the row without its text (background, selection, focus), and the text
    // goes where the style would have put it, from the layout kept for its label.
    const QWidget* widget = item.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const QString text = item.text;
    QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
    item.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    textRect.adjust(margin, 0, -margin, 0);

    const QPalette::ColorGroup group = !(item.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (item.state & QStyle::State_Active) ? QPalette::Normal
                                                                             : QPalette::Inactive;
    const QPalette::ColorRole role =
        (item.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
    const ShapedLabel& label = shaped(*identity, text, item.font);
    const QPointF origin(textRect.left(), textRect.top() + (textRect.height() - label.height) / 2);

    // Only the glyphs within the painted device's width (in the row's coordinates) are drawn:
    // a label far wider than the view costs the screen's width of glyphs a row.
    const QRectF device(0, 0, painter->device()->width(), painter->device()->height());
    const QRectF shown = painter->worldTransform().inverted().mapRect(device) & QRectF(textRect);
    const qreal slack = QFontMetricsF(item.font).maxWidth();
    const qreal left = shown.left() - origin.x() - slack;
    const qreal right = shown.right() - origin.x() + slack;

    painter->save();
    painter->setPen(item.palette.color(group, role));
    painter->setClipRect(textRect, Qt::IntersectClip);
    for (const QGlyphRun& run : label.runs) {
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        QList<quint32> visibleGlyphs;
        QList<QPointF> visiblePositions;
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            const qreal x = positions[i].x();
            if (x < left || x > right) continue;
            visibleGlyphs.append(glyphs[i]);
            visiblePositions.append(positions[i]);
        }
        if (visibleGlyphs.isEmpty()) continue;
        QGlyphRun visible = run;
        visible.setGlyphIndexes(visibleGlyphs);
        visible.setPositions(visiblePositions);
        painter->drawGlyphRun(origin, visible);
    }
    painter->restore();
}

}  // namespace pelmatic
