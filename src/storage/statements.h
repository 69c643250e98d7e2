#pragma once

#include "storage/column_reader.h"
#include "storage/connection.h"
#include "storage/records.h"

#include <SQLiteCpp/VariadicBind.h>
#include <cstdint>
#include <optional>
#include <vector>

// Small statement runners shared by the repository files: every value is bound to ?1, ?2, ...
// in order, and SQLite's exceptions become `AppError::Db`.
namespace db::statements {

// Prepares `sql`, binds `values` and runs it to the end; returns the number of changed rows.
template <typename... Values>
Result<int64_t> execute_counted(Connection& connection, const char* sql, const Values&... values) {
    return catch_db_errors([&]() -> Result<int64_t> {
        SQLite::Statement statement(connection, sql);
        SQLite::bind(statement, values...);
        return statement.exec();
    });
}

template <typename... Values>
VoidResult execute(Connection& connection, const char* sql, const Values&... values) {
    if (auto done = execute_counted(connection, sql, values...); !done) {
        return fail(done.error());
    }
    return {};
}

// As execute, then the new row's id (the caller holds the lock, so no other insert intervenes).
template <typename... Values>
Result<int64_t> insert(Connection& connection, const char* sql, const Values&... values) {
    if (auto done = execute(connection, sql, values...); !done) {
        return fail(done.error());
    }
    return connection.getLastInsertRowid();
}

template <typename Record, typename... Values>
Result<std::vector<Record>> select_all(Connection& connection, const char* sql,
                                       const Values&... values) {
    return catch_db_errors([&]() -> Result<std::vector<Record>> {
        SQLite::Statement query(connection, sql);
        SQLite::bind(query, values...);
        return collect_rows<Record>(query);
    });
}

template <typename Record, typename... Values>
Result<std::optional<Record>> select_first(Connection& connection, const char* sql,
                                           const Values&... values) {
    return catch_db_errors([&]() -> Result<std::optional<Record>> {
        SQLite::Statement query(connection, sql);
        SQLite::bind(query, values...);
        return first_row<Record>(query);
    });
}

// The number in the first column of the query's one row (a COUNT). Runs inside
// catch_db_errors, like the runners here.
inline Result<int64_t> read_count(SQLite::Statement& query) {
    query.executeStep();
    int64_t count = 0;
    if (auto read = ColumnReader(query).read(count); !read) {
        return fail(read.error());
    }
    return count;
}

template <typename... Values>
Result<int64_t> select_count(Connection& connection, const char* sql, const Values&... values) {
    return catch_db_errors([&]() -> Result<int64_t> {
        SQLite::Statement query(connection, sql);
        SQLite::bind(query, values...);
        return read_count(query);
    });
}

// Maps a row by reading the given fields in order, or fails with the first column's error.
template <typename Record, typename... Fields>
Result<Record> read_record(const SQLite::Statement& row, Record record,
                           Fields Record::*... fields) {
    ColumnReader columns(row);
    if (auto read = columns.read((record.*fields)...); !read) {
        return fail(read.error());
    }
    return record;
}

} // namespace db::statements
