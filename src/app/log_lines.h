#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace app {

// The lines of a log text, as a list for a view that makes items for its visible rows only:
// however long the log grows, what is drawn stays what fits in the view. A log that grows
// (the text shown before is its beginning) only adds rows and finishes its last line, so a
// view keeps its place; any other text replaces all rows.
class LogLines : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT

public:
    enum Role { LineRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    // Shows `log`: one row per line, the text after the last line feed (empty when the log
    // ends with one) being the last row, as a text area shows it.
    Q_INVOKABLE void show(const QString& log);
    // The shown text again, its lines joined by line feeds.
    QString text() const { return lines_.join(QLatin1Char('\n')); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void append(QStringView tail);
    void replace(const QString& log);

    QString shown_;
    QStringList lines_{QString()};
};

} // namespace app
