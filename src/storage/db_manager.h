#pragma once

#include "storage/connection.h"
#include "core/error.h"

#include <filesystem>
#include <memory>
#include <mutex>

namespace db {

// Owns the program's one SQLite connection behind a mutex. Shared by `std::shared_ptr` with
// every part that stores data, worker threads included; the connection closes when the last
// holder lets go.
//
//     auto guard = database->lock();
//     auto value = db::repositories::get_config(guard.connection(), "config.image_quality");
//
// Take the lock for one group of statements and release it at once. It is not re-entrant:
// never call `lock()` again while holding a guard.
class DbManager {
public:
    // Holds the lock while it lives and gives access to the connection.
    class Guard {
    public:
        Connection& connection() const { return *connection_; }
        Connection* operator->() const { return connection_; }

    private:
        friend class DbManager;
        Guard(std::mutex& mutex, Connection& connection) : lock_(mutex), connection_(&connection) {}

        std::unique_lock<std::mutex> lock_;
        Connection* connection_;
    };

    // Opens (or creates) the database file at `path` (read-write, create, URI names, no SQLite
    // mutex; extended result codes; busy time-out 5000 ms), switches foreign keys on, runs the
    // creation batch, the migrations and the data dictionary fill, and logs
    // "数据库已初始化: {path}". Any failure that ends the opening is `AppError::Db`.
    static Result<std::shared_ptr<DbManager>> open(const std::filesystem::path& path);

    // Waits for the mutex; the returned guard releases it when it goes out of scope.
    Guard lock() { return Guard(mutex_, connection_); }

    // The migration steps, on a locked connection. Only a failing CREATE step is an error;
    // other failures are logged under "[迁移]" and the next step runs.
    static VoidResult migrate(Connection& connection);

    // Creates schema_docs and writes the dictionary when it has no analysis_tasks entry yet.
    static VoidResult fill_schema_docs(Connection& connection);

    DbManager(const DbManager&) = delete;
    DbManager& operator=(const DbManager&) = delete;

private:
    explicit DbManager(Connection connection) : connection_(std::move(connection)) {}

    std::mutex mutex_;
    Connection connection_;
};

} // namespace db
