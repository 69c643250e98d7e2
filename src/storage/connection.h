#pragma once

#include "core/error.h"

#include <SQLiteCpp/Database.h>
#include <exception>
#include <type_traits>

namespace db {

// The program's one SQLite connection. Callers borrow it from `DbManager::lock`'s guard and
// hand it to the functions of `repositories` or prepare their own statements on it.
using Connection = SQLite::Database;

// Runs `body` (returning Result<T>) and turns an exception it throws into `AppError::Db` with
// SQLite's message, so that nothing thrown by the SQLite wrapper leaves the storage layer.
template <typename Body> auto catch_db_errors(Body&& body) -> std::invoke_result_t<Body&> {
    try {
        return body();
    } catch (const std::exception& error) {
        return fail(AppError::from_sqlite(error));
    }
}

} // namespace db
