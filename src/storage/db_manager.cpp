#include "storage/db_manager.h"

#include "core/logger.h"
#include "storage/analysis_repositories.h"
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

// A run stopped while an analysis wrote its rows, or while a task was being removed, left a
// hidden task behind: nobody can see it, so its removal is finished here. Nothing else uses
// the database yet. A failure is only logged; the task stays hidden.
void remove_unfinished_tasks(Connection& connection) {
    const auto log = logger::get("corvane::db::db_manager");
    const auto removed = repositories::remove_hidden_analysis_tasks(connection);
    if (!removed) {
        log->error("删除未完成的分析任务失败: {}", removed.error().to_string());
    } else if (*removed > 0) {
        log->info("已删除未完成的分析任务: {} 个", *removed);
    }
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
        remove_unfinished_tasks(guard.connection());
    }
    logger::get("corvane::db::db_manager")->info("数据库已初始化: {}", path.string());
    return manager;
}

} // namespace db
