/*
 * Turns a caught database exception into an AppError through from_sqlite.
 */
#include "db/connection.h"

namespace db {

AppError map_db_error(const std::exception& error) {
    return AppError::from_sqlite(error);
}

} // namespace db
