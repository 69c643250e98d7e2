/*
 * Steps an already bound SQLite statement and turns its rows into records through
 * Record::from_row, either the full result set or just the first row.
 */
#pragma once

// Template definitions of records.h.

#include "storage/connection.h"

namespace db {

template <typename Record> Result<std::vector<Record>> collect_rows(SQLite::Statement& query) {
    return catch_db_errors([&]() -> Result<std::vector<Record>> {
        std::vector<Record> records;
        while (query.executeStep()) {
            auto record = Record::from_row(query);
            if (!record) {
                // One unreadable row fails the whole call, so no partial list is returned.
                return fail(record.error());
            }
            records.push_back(std::move(*record));
        }
        return records;
    });
}

template <typename Record> Result<std::optional<Record>> first_row(SQLite::Statement& query) {
    return catch_db_errors([&]() -> Result<std::optional<Record>> {
        if (!query.executeStep()) {
            // No row is a success holding an empty optional, distinct from an error.
            return std::nullopt;
        }
        auto record = Record::from_row(query);
        if (!record) {
            return fail(record.error());
        }
        return std::optional<Record>(std::move(*record));
    });
}

} // namespace db
