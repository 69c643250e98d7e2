#pragma once

#include "core/error.h"
#include "storage/db_manager.h"

#include <chrono>
#include <cstdint>
#include <functional>

// Long database work cut into short transactions, so that nobody waits long for the database:
// between two transactions the lock is released, and everyone who asked for it meanwhile (the
// window's own writes, the pages' commands) goes before the next one.
namespace db {

// How long the work of one transaction of a long job should take (a step under way finishes
// first); up to five times as long where committing is slow (below).
inline constexpr std::chrono::milliseconds transaction_budget{10};

// What a piece of work says when it returns: more work is left, or the job is done.
enum class Progress { more, done };

using Deadline = std::chrono::steady_clock::time_point;
// Does as much of the job as fits before the deadline (at least one step, so the job always
// moves on) on the locked connection, inside a transaction.
using TransactionWork = std::function<Result<Progress>(Connection&, Deadline)>;

// Runs `work` in one transaction after the other until it says done. Each gets `budget`, or
// twice what the last commit took, up to five budgets, so that syncing the file on a slow
// disk never takes most of the job's time. A failure of the work or of a commit rolls back the
// transaction under way, keeps the earlier ones and ends the job with that error.
VoidResult in_short_transactions(DbManager& database, const TransactionWork& work,
                                 std::chrono::milliseconds budget = transaction_budget);

// Removes an analysis task with all its rows in short transactions. The task is hidden first,
// so no list or report shows it while its rows go.
VoidResult remove_analysis_task(DbManager& database, std::int64_t id,
                                std::chrono::milliseconds budget = transaction_budget);

} // namespace db
