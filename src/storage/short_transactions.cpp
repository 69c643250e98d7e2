#include "storage/short_transactions.h"

#include "storage/analysis_repositories.h"

#include <algorithm>
#include <sqlite3.h>

namespace db {
namespace {

// Rows removed by one statement of a task's removal: small enough to check the clock often.
constexpr std::int64_t removal_slice_rows = 500;

VoidResult execute(Connection& connection, const char* sql) {
    return catch_db_errors([&]() -> VoidResult {
        connection.exec(sql);
        return {};
    });
}

// Ends a transaction that failed, so that the connection is left out of it for the next user.
void roll_back(Connection& connection) {
    if (sqlite3_get_autocommit(connection.getHandle()) == 0) {
        (void)execute(connection, "ROLLBACK");
    }
}

// One transaction of the job, its work given `budget`; notes how long its commit took.
Result<Progress> one_transaction(Connection& connection, const TransactionWork& work,
                                 std::chrono::steady_clock::duration budget,
                                 std::chrono::steady_clock::duration& commit_took) {
    if (auto begun = execute(connection, "BEGIN IMMEDIATE"); !begun) {
        return fail(begun.error());
    }
    const auto progress = work(connection, std::chrono::steady_clock::now() + budget);
    if (!progress) {
        roll_back(connection);
        return progress;
    }
    const auto committing = std::chrono::steady_clock::now();
    // A failed COMMIT can leave SQLite's transaction open.
    if (auto committed = execute(connection, "COMMIT"); !committed) {
        roll_back(connection);
        return fail(committed.error());
    }
    commit_took = std::chrono::steady_clock::now() - committing;
    return progress;
}

} // namespace

VoidResult in_short_transactions(DbManager& database, const TransactionWork& work,
                                 std::chrono::milliseconds budget) {
    // Each commit syncs the file, which on a busy or slow disk takes tens of milliseconds: the
    // work of a transaction gets at least twice what the last commit took, so syncing never
    // costs more than a third of the job, but never more than five budgets.
    std::chrono::steady_clock::duration work_budget = budget;
    for (;;) {
        std::chrono::steady_clock::duration commit_took{};
        const auto progress = [&] {
            auto guard = database.lock();
            return one_transaction(guard.connection(), work, work_budget, commit_took);
        }();
        if (!progress) {
            return fail(progress.error());
        }
        if (*progress == Progress::done) {
            return {};
        }
        work_budget =
            std::clamp<std::chrono::steady_clock::duration>(2 * commit_took, budget, 5 * budget);
    }
}

VoidResult remove_analysis_task(DbManager& database, std::int64_t id,
                                std::chrono::milliseconds budget) {
    {
        auto guard = database.lock();
        if (auto hidden = repositories::hide_analysis_task(guard.connection(), id); !hidden) {
            return hidden;
        }
    }
    return in_short_transactions(
        database,
        [id](Connection& connection, Deadline deadline) -> Result<Progress> {
            do {
                auto gone =
                    repositories::remove_analysis_task_slice(connection, id, removal_slice_rows);
                if (!gone) {
                    return fail(gone.error());
                }
                if (*gone) {
                    return Progress::done;
                }
            } while (std::chrono::steady_clock::now() < deadline);
            return Progress::more;
        },
        budget);
}

} // namespace db
