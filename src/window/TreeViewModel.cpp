#include "window/TreeViewModel.h"

#include <limits>
#include <new>

#include <QString>

#include "text/Utf8.h"

namespace pelmatic {

namespace {

// A view counts rows in int; a store larger than that shows its first rows only.
int clampToInt(std::size_t count) {
    return count > std::size_t(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                : int(count);
}

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The first `characters` characters of text, with an ellipsis when that is not all of it.
QString bounded(std::string_view text, int characters, bool& cut) {
    const std::string_view head = utf8::firstCharacters(text, std::size_t(characters));
    cut = head.size() < text.size();
    QString shown = fromUtf8(head);
    if (cut) shown += QChar(0x2026);
    return shown;
}

}  // namespace

TreeViewModel::TreeViewModel(TreeView& tree, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree) {
    tree_.setObserver(this);
}

TreeViewModel::~TreeViewModel() { tree_.setObserver(nullptr); }

TreeView::NodeIndex TreeViewModel::nodeOf(const QModelIndex& index) {
    return index.isValid() ? TreeView::NodeIndex(index.internalId()) : 0;
}

QModelIndex TreeViewModel::indexOf(TreeView::NodeIndex node) const {
    if (node == 0) return {};
    return createIndex(int(tree_.row(node)), 0, quintptr(node));
}

QModelIndex TreeViewModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0 || parent.column() > 0) return {};
    const TreeView::NodeIndex parentNode = nodeOf(parent);
    if (std::size_t(row) >= tree_.childCount(parentNode)) return {};
    return createIndex(row, 0, quintptr(tree_.child(parentNode, std::size_t(row))));
}

QModelIndex TreeViewModel::parent(const QModelIndex& child) const {
    return child.isValid() ? indexOf(tree_.parent(nodeOf(child))) : QModelIndex();
}

int TreeViewModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    return clampToInt(tree_.childCount(nodeOf(parent)));
}

int TreeViewModel::columnCount(const QModelIndex&) const { return 1; }

bool TreeViewModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant TreeViewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == LabelIdentityRole) return qulonglong(tree_.labelIdentity(nodeOf(index)));
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole &&
        role != FullLabelRole)
        return {};
    // Qt's views do not survive an exception; a label that memory cannot hold is not given.
    try {
        return label(nodeOf(index), role);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

QVariant TreeViewModel::label(TreeView::NodeIndex node, int role) const {
    const std::string_view text = tree_.Text(node);
    bool cut = false;
    switch (role) {
        case Qt::DisplayRole:
            return bounded(text, displayedCharacters, cut);
        case Qt::ToolTipRole: {
            // Only a cut label needs one. A tooltip is laid out whole whenever it shows, so a
            // label of megabytes gives its start and says where the rest is.
            if (utf8::firstCharacters(text, displayedCharacters).size() == text.size()) return {};
            QString tip = bounded(text, tooltipCharacters, cut);
            if (cut)
                tip += QStringLiteral("\n(%1 bytes in all; Copy takes the whole label)")
                           .arg(qulonglong(text.size()));
            return tip;
        }
        default:  // EditRole, FullLabelRole
            return fromUtf8(text);
    }
}

bool TreeViewModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    const QByteArray text = value.toString().toUtf8();
    // The store tells this model of the change, which emits dataChanged.
    tree_.setText(nodeOf(index), std::string_view(text.constData(), std::size_t(text.size())));
    return true;
}

Qt::ItemFlags TreeViewModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (tree_.LabelEdit() == TreeView::tvwAutomatic) flags |= Qt::ItemIsEditable;
    return flags;
}

void TreeViewModel::treeAboutToReset() { beginResetModel(); }

void TreeViewModel::treeReset() { endResetModel(); }

void TreeViewModel::nodeTextChanged(TreeView::NodeIndex node) {
    const QModelIndex changed = indexOf(node);
    emit dataChanged(changed, changed, {Qt::DisplayRole, Qt::EditRole});
}

}  // namespace pelmatic
