/*
 * Serves the file tree's rows to QML by role and announces when the whole list is swapped.
 */
#include "app/file_row_model.h"

namespace app {

void FileRowModel::replace(QList<FileRow> rows) {
    // Views discard what they know of the old rows, so the swap must stay between these two calls.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int FileRowModel::rowCount(const QModelIndex& parent) const {
    // A flat list has no children below its rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant FileRowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) {
        return {};
    }
    const FileRow& row = rows_[index.row()];
    switch (role) {
    case PathRole:
        return row.path;
    case LabelRole:
    case Qt::DisplayRole:
        return row.label;
    case CheckedRole:
        return row.checked;
    case CollapsedRole:
        return row.collapsed;
    default:
        return {};
    }
}

QHash<int, QByteArray> FileRowModel::roleNames() const {
    return {{PathRole, "path"},
            {LabelRole, "label"},
            {CheckedRole, "checked"},
            {CollapsedRole, "collapsed"}};
}

} // namespace app
