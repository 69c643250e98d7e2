#include "storage/db_manager.h"

#include "core/logger.h"
#include "storage/schema.h"

#include <sqlite3.h>

namespace db {
namespace {

// SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX: the
// program's mutex is the only serialisation, so SQLite's own is left off.
constexpr int open_flags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int busy_timeout_ms = 5000;

Result<Connection> open_connection(const std::filesystem::path& path) {
    try {
        Connection connection(path.string(), open_flags);
        sqlite3_extended_result_codes(connection.getHandle(), 1);
        connection.setBusyTimeout(busy_timeout_ms);
        return connection;
    } catch (const SQLite::Exception& error) {
        if ((error.getErrorCode() & 0xff) == SQLITE_CANTOPEN) {
            return fail(AppError::db(std::string(error.what()) + ": " + path.string()));
        }
        return fail(AppError::from_sqlite(error));
    }
}

VoidResult run_creation_batch(Connection& connection) {
    return catch_db_errors([&]() -> VoidResult {
        for (std::string_view statement : schema::creation_batch()) {
            connection.exec(std::string(statement));
        }
        return {};
    });
}

} // namespace

DbManager::Guard DbManager::lock() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
    return Guard(*this);
}

void DbManager::unlock() {
    {
        const std::lock_guard lock(mutex_);
        ++serving_;
    }
    turn_.notify_all();
}

Result<std::shared_ptr<DbManager>> DbManager::open(const std::filesystem::path& path) {
    auto connection = open_connection(path);
    if (!connection) {
        return fail(connection.error());
    }
    auto foreign_keys = catch_db_errors([&]() -> VoidResult {
        connection->exec("PRAGMA foreign_keys = ON;");
        return {};
    });
    if (!foreign_keys) {
        return fail(foreign_keys.error());
    }

    std::shared_ptr<DbManager> manager(new DbManager(std::move(*connection)));
    {
        auto guard = manager->lock();
        if (auto created = run_creation_batch(guard.connection()); !created) {
            return fail(created.error());
        }
        if (auto migrated = migrate(guard.connection()); !migrated) {
            return fail(migrated.error());
        }
        if (auto filled = fill_schema_docs(guard.connection()); !filled) {
            return fail(filled.error());
        }
    }
    logger::get("corvane::db::db_manager")->info("数据库已初始化: {}", path.string());
    return manager;
}

} // namespace db
