#pragma once

#include <ostream>

#include <QAbstractItemModel>
#include <QStringList>

#include "LoopbackHttpServer.h"

// Readable failure messages for Qt's strings.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace pelmatic::test {

// An answer shaped like the service's: a record and a status under the root.
inline constexpr const char* recordAnswer =
    "<?xml version=\"1.0\"?><RecordSet><Record><AddressErrorCode>0</AddressErrorCode>"
    "<City>Springfield</City><Suite></Suite></Record><Status>OK</Status></RecordSet>";

// Another answer, sharing no label with the first.
inline constexpr const char* otherAnswer =
    "<?xml version=\"1.0\"?><Reply><Outcome><Code>7</Code></Outcome></Reply>";

// Every label in the model, depth first, each indented by two spaces a level.
inline void collectLabels(const QAbstractItemModel& model, const QModelIndex& parent, int depth,
                          QStringList& out) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        out << QString(depth * 2, QLatin1Char(' ')) + index.data().toString();
        collectLabels(model, index, depth + 1, out);
    }
}

inline QStringList labels(const QAbstractItemModel& model) {
    QStringList out;
    collectLabels(model, {}, 0, out);
    return out;
}

}  // namespace pelmatic::test
