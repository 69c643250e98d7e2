#pragma once

#include "app/file_row.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace app {

// The list model behind the file tree: rows are replaced as a whole, never edited in place.
class FileRowModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by MainWindow")

public:
    enum Role { PathRole = Qt::UserRole + 1, LabelRole, CheckedRole, CollapsedRole };

    using QAbstractListModel::QAbstractListModel;

    const QList<FileRow>& rows() const { return rows_; }
    void replace(QList<FileRow> rows);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<FileRow> rows_;
};

} // namespace app
