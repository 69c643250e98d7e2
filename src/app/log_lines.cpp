/*
 * Turns a growing text into list rows by comparing it with the text shown last: an extension goes
 * through append(), which touches only the end, and anything else through a model reset. shown_
 * holds the whole text and lines_ its split, so the two must change together.
 */
#include "app/log_lines.h"

namespace app {

void LogLines::show(const QString& log) {
    if (log == shown_) {
        return;
    }
    if (log.size() > shown_.size() && log.startsWith(shown_)) {
        append(QStringView(log).mid(shown_.size()));
    } else {
        replace(log);
    }
    shown_ = log;
}

void LogLines::append(QStringView tail) {
    // With "a\nb" shown and "a\nbc\nd" given, the tail "c\nd" makes row 1 "bc" and inserts row 2.
    // lines_ starts with one row and split() returns at least one part, so there is a last line to
    // finish.
    const auto parts = tail.split(QLatin1Char('\n'));
    // The first part finishes the last line; every further one is a new line.
    const int last = static_cast<int>(lines_.size()) - 1;
    if (!parts.front().isEmpty()) {
        lines_[last] += parts.front();
        emit dataChanged(index(last), index(last), {LineRole});
    }
    if (parts.size() > 1) {
        beginInsertRows({}, last + 1, last + static_cast<int>(parts.size()) - 1);
        for (qsizetype part = 1; part < parts.size(); ++part) {
            lines_.append(parts[part].toString());
        }
        endInsertRows();
    }
}

void LogLines::replace(const QString& log) {
    beginResetModel();
    lines_ = log.split(QLatin1Char('\n'));
    endResetModel();
}

int LogLines::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant LogLines::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= lines_.size() || role != LineRole) {
        return {};
    }
    return lines_[index.row()];
}

QHash<int, QByteArray> LogLines::roleNames() const {
    return {{LineRole, "line"}};
}

} // namespace app
