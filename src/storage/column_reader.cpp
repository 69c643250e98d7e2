/*
 * Checks each value's storage type before converting it, so SQLite never coerces one silently. The
 * optional overloads do the real work: they take the column at `next_`, advance it and accept
 * NULL. The plain overloads go through `read_required`, which calls the optional one and then
 * refuses an empty result.
 */
#include "storage/column_reader.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace db {
namespace {

std::string_view type_name(int type) {
    switch (type) {
    case SQLITE_INTEGER:
        return "INTEGER";
    case SQLITE_FLOAT:
        return "REAL";
    case SQLITE_TEXT:
        return "TEXT";
    case SQLITE_BLOB:
        return "BLOB";
    default:
        return "NULL";
    }
}

AppError wrong_type(const SQLite::Column& column, int index, std::string_view expected) {
    return AppError::db(fmt::format("列 {}（第 {} 列）的值类型为 {}，应为 {}", column.getName(),
                                    index + 1, type_name(column.getType()), expected));
}

} // namespace

// `value` is an optional, so the call picks an optional overload and does not recurse. On failure
// `field` keeps its old value.
template <typename T> VoidResult ColumnReader::read_required(T& field, std::string_view expected) {
    std::optional<T> value;
    if (auto read = read_one(value); !read) {
        return read;
    }
    if (!value) {
        // `read_one` has already advanced `next_`, so the NULL column is one back. For the third
        // column `next_` is 3, the index 2, and the message adds 1 to show 3 again.
        return fail(wrong_type(statement_.getColumn(next_ - 1), next_ - 1, expected));
    }
    field = std::move(*value);
    return {};
}

VoidResult ColumnReader::read_one(int64_t& field) {
    return read_required(field, "INTEGER");
}

VoidResult ColumnReader::read_one(double& field) {
    return read_required(field, "REAL");
}

VoidResult ColumnReader::read_one(std::string& field) {
    return read_required(field, "TEXT");
}

VoidResult ColumnReader::read_one(std::optional<int64_t>& field) {
    const int index = next_++;
    const SQLite::Column column = statement_.getColumn(index);
    if (column.isNull()) {
        field.reset();
    } else if (column.isInteger()) {
        field = column.getInt64();
    } else {
        return fail(wrong_type(column, index, "INTEGER"));
    }
    return {};
}

VoidResult ColumnReader::read_one(std::optional<double>& field) {
    const int index = next_++;
    const SQLite::Column column = statement_.getColumn(index);
    if (column.isNull()) {
        // INTEGER is accepted too, since a whole number may be stored that way: 3 reads as 3.0.
        field.reset();
    } else if (column.isInteger() || column.isFloat()) {
        field = column.getDouble();
    } else {
        return fail(wrong_type(column, index, "REAL"));
    }
    return {};
}

VoidResult ColumnReader::read_one(std::optional<std::string>& field) {
    const int index = next_++;
    const SQLite::Column column = statement_.getColumn(index);
    if (column.isNull()) {
        field.reset();
    } else if (column.isText()) {
        field = column.getString();
    } else {
        return fail(wrong_type(column, index, "TEXT"));
    }
    return {};
}

} // namespace db
