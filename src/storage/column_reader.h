#pragma once

#include "core/error.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace db {

// Reads the columns of the current row one after the other, strictly by storage type:
// an integer field needs INTEGER, a real field INTEGER or REAL, a text field TEXT; NULL only
// where the field is optional. SQLite's own conversions are never used.
//
//     ColumnReader columns(statement);
//     if (auto read = columns.read(task.id, task.name); !read) return fail(read.error());
class ColumnReader {
public:
    explicit ColumnReader(const SQLite::Statement& statement) : statement_(statement) {}

    // Reads the next columns into the fields, in order; stops at the first mismatch with
    // `AppError::Db` naming the column.
    template <typename... Fields> VoidResult read(Fields&... fields) {
        VoidResult result;
        ((result = read_one(fields)) && ...);
        return result;
    }

private:
    VoidResult read_one(int64_t& field);
    VoidResult read_one(double& field);
    VoidResult read_one(std::string& field);
    VoidResult read_one(std::optional<int64_t>& field);
    VoidResult read_one(std::optional<double>& field);
    VoidResult read_one(std::optional<std::string>& field);
    // A NULL fails the read of a field that is not optional.
    template <typename T> VoidResult read_required(T& field, std::string_view expected);

    const SQLite::Statement& statement_;
    int next_ = 0;
};

} // namespace db
