#pragma once

#include "storage/connection.h"
#include "core/error.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

namespace db {

// Owns the program's one SQLite connection behind a lock. Shared by `std::shared_ptr` with
// every part that stores data, worker threads included; the connection closes when the last
// holder lets go.
//
//     auto guard = database->lock();
//     auto value = db::repositories::get_config(guard.connection(), "config.image_quality");
//
// Take the lock for one group of statements and release it at once. It is not re-entrant:
// never call `lock()` again while holding a guard. The lock is served in the order it was
// asked for: a long job that writes in several transactions and takes the lock again at once
// after each still lets everyone who waits meanwhile go first.
class DbManager {
public:
    // Holds the lock while it lives and gives access to the connection.
    class Guard {
    public:
        Connection& connection() const { return owner_->connection_; }
        Connection* operator->() const { return &owner_->connection_; }

        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { owner_->unlock(); }

    private:
        friend class DbManager;
        explicit Guard(DbManager& owner) : owner_(&owner) {}

        DbManager* owner_;
    };

    // Opens (or creates) the database file at `path` (read-write, create, URI names, no SQLite
    // mutex; extended result codes; busy time-out 5000 ms), switches foreign keys on, runs the
    // creation batch, the migrations and the data dictionary fill, and logs
    // "数据库已初始化: {path}". Any failure that ends the opening is `AppError::Db`.
    static Result<std::shared_ptr<DbManager>> open(const std::filesystem::path& path);

    // Waits for the lock, after everyone who asked before; the returned guard releases it when
    // it goes out of scope.
    Guard lock();

    // The migration steps, on a locked connection. Only a failing CREATE step is an error;
    // other failures are logged under "[迁移]" and the next step runs.
    static VoidResult migrate(Connection& connection);

    // Creates schema_docs and writes the dictionary when it has no analysis_tasks entry yet.
    static VoidResult fill_schema_docs(Connection& connection);

    DbManager(const DbManager&) = delete;
    DbManager& operator=(const DbManager&) = delete;

private:
    explicit DbManager(Connection connection) : connection_(std::move(connection)) {}

    void unlock();

    // A ticket lock: each caller draws the next number and waits until it is served.
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
    Connection connection_;
};

} // namespace db
