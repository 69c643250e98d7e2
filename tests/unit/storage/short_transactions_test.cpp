/*
 * Checks the runner that splits a long job into many short transactions, and the removal of an
 * analysis task that is built for the same purpose. The runner calls a step function with a
 * connection and a deadline, calls it again in a new transaction while it returns more, and stops
 * on done or on an error. Counters in the tests live outside the database, so they show how often
 * the function ran even when its rows were rolled back. The time budget is an argument, and 0ms
 * forces the smallest possible transactions.
 */
#include "storage/short_transactions.h"

#include "storage/analysis_repositories.h"
#include "support/temp_database.h"

#include <SQLiteCpp/Statement.h>
#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Adds a task with rows in all five analysis tables, and a one-line summary of how many of them
// remain, so that a test can compare the whole state in a single expectation.
class ShortTransactions : public TempDatabase {
protected:
    // A completed task with `pages` pages of 50 keywords and 3 suggestions each.
    std::int64_t stored_task(const std::string& input_dir, int pages) {
        auto guard = database_->lock();
        auto& connection = guard.connection();
        // One transaction covers all the inserts; otherwise each of the thousands of rows would be
        // committed on its own.
        connection.exec("BEGIN");
        connection.exec(fmt::format("INSERT INTO analysis_tasks (input_dir, page_count) "
                                    "VALUES ('{}', {})",
                                    input_dir, pages));
        // Must be read before the page and keyword inserts, which would change the last row id.
        const std::int64_t id = connection.getLastInsertRowid();
        SQLite::Statement page(connection,
                               "INSERT INTO page_analysis (task_id, page_path) VALUES (?1, ?2)");
        SQLite::Statement keyword(
            connection,
            "INSERT INTO keyword_analysis (task_id, page_path, keyword) VALUES (?1, ?2, ?3)");
        SQLite::Statement suggestion(connection,
                                     "INSERT INTO optimization_suggestions (task_id, priority, "
                                     "category, suggestion) VALUES (?1, '高', 'meta', ?2)");
        for (int index = 0; index < pages; ++index) {
            const std::string path = fmt::format("p{}.html", index);
            page.bind(1, id);
            page.bind(2, path);
            page.exec();
            // A statement that has run must be reset before SQLite accepts new bindings, hence the
            // reset after each exec in these loops.
            page.reset();
            for (int word = 0; word < 50; ++word) {
                keyword.bind(1, id);
                keyword.bind(2, path);
                keyword.bind(3, fmt::format("词{}", word));
                keyword.exec();
                keyword.reset();
            }
            for (int item = 0; item < 3; ++item) {
                suggestion.bind(1, id);
                suggestion.bind(2, path);
                suggestion.exec();
                suggestion.reset();
            }
        }
        connection.exec(fmt::format("INSERT INTO competitor_analysis (task_id, competitor_url) "
                                    "VALUES ({}, 'a.test')",
                                    id));
        connection.exec("COMMIT");
        return id;
    }

    // The rows of the task in each table: tasks|pages|keywords|suggestions|competitors.
    std::string counts(std::int64_t id) {
        // The {0} placeholder puts the same id into all five subqueries. A task stored with 2
        // pages gives "1|2|100|6|1".
        return query_text(fmt::format(
            "SELECT (SELECT COUNT(*) FROM analysis_tasks WHERE id = {0}) || '|' || "
            "(SELECT COUNT(*) FROM page_analysis WHERE task_id = {0}) || '|' || "
            "(SELECT COUNT(*) FROM keyword_analysis WHERE task_id = {0}) || '|' || "
            "(SELECT COUNT(*) FROM optimization_suggestions WHERE task_id = {0}) || '|' || "
            "(SELECT COUNT(*) FROM competitor_analysis WHERE task_id = {0})",
            id));
    }
};

TEST_F(ShortTransactions, AFailureRollsBackOnlyTheTransactionUnderWayAndLeavesNoneOpen) {
    exec("CREATE TABLE steps (n INTEGER)");
    int step = 0;
    int transactions = 0;
    const auto outcome = db::in_short_transactions(
        *database_, [&](db::Connection& connection, db::Deadline) -> Result<db::Progress> {
            // Counts the third transaction too, although its row is rolled back.
            ++transactions;
            // Two steps per transaction; the fifth step fails.
            for (int in_this = 0; in_this < 2; ++in_this) {
                if (++step == 5) {
                    // The row goes in before the failure, so the rollback has something to undo: 5
                    // must be missing from the table.
                    connection.exec("INSERT INTO steps VALUES (5)");
                    return fail(AppError::db("第五步失败"));
                }
                connection.exec(fmt::format("INSERT INTO steps VALUES ({})", step));
            }
            return db::Progress::more;
        });
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), AppError::db("第五步失败"));
    EXPECT_EQ(transactions, 3);
    // Transactions one and two committed 1,2 and 3,4; only the third was undone.
    EXPECT_EQ(query_text("SELECT group_concat(n) FROM steps"), "1,2,3,4");
    auto guard = database_->lock();
    // SQLite reports a non-zero autocommit flag only when no transaction is open on the
    // connection.
    EXPECT_NE(sqlite3_get_autocommit(guard->getHandle()), 0) << "a transaction was left open";
}

// With no time to spare every transaction does one step, and each step moves the job on.
TEST_F(ShortTransactions, EveryTransactionDoesAtLeastOneStep) {
    exec("CREATE TABLE steps (n INTEGER)");
    int step = 0;
    int transactions = 0;
    const auto outcome = db::in_short_transactions(
        *database_,
        [&](db::Connection& connection, db::Deadline deadline) -> Result<db::Progress> {
            ++transactions;
            // The step comes before the deadline check. With a budget of 0ms the deadline has
            // passed by the first check, so each call does one step; checking first would do none
            // and the job would not end.
            do {
                connection.exec(fmt::format("INSERT INTO steps VALUES ({})", ++step));
                if (step == 6) {
                    return db::Progress::done;
                }
            } while (std::chrono::steady_clock::now() < deadline);
            return db::Progress::more;
        },
        0ms);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(transactions, 6);
    EXPECT_EQ(query_text("SELECT COUNT(*) FROM steps"), "6");
}

// Where committing is slow (syncing the file on a busy disk), the next transaction gets twice
// the commit's time for its work, up to five budgets.
TEST_F(ShortTransactions, ASlowCommitGivesTheNextTransactionMoreTime) {
    {
        // The inner scope releases the lock before the runner starts, as the runner needs the
        // database for itself.
        auto guard = database_->lock();
        sqlite3_commit_hook(
            guard->getHandle(),
            [](void*) {
                // The hook runs inside the commit, so the sleep makes each commit take at least 30
                // ms.
                std::this_thread::sleep_for(30ms);
                // Zero lets the commit go ahead; any other value would turn it into a rollback.
                return 0;
            },
            nullptr);
    }
    std::vector<std::chrono::steady_clock::duration> given;
    const auto outcome = db::in_short_transactions(
        *database_,
        [&](db::Connection&, db::Deadline deadline) -> Result<db::Progress> {
            // Measured inside the call, so it comes out slightly below the time that was granted.
            given.push_back(deadline - std::chrono::steady_clock::now());
            return given.size() == 2 ? db::Progress::done : db::Progress::more;
        },
        10ms);
    {
        auto guard = database_->lock();
        // The hook is removed before the assertions, which may leave the test early.
        sqlite3_commit_hook(guard->getHandle(), nullptr, nullptr);
    }
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    ASSERT_EQ(given.size(), 2u);
    // No commit has been timed yet, so the first transaction gets just the plain budget.
    EXPECT_LE(given[0], 10ms);
    // Twice the 30 ms commit is 60 ms, five budgets 50.
    EXPECT_GT(given[1], 40ms);
    // The cap of 50 ms applies, as it is below 60. The lower bound of 40 leaves 10 ms for delays
    // between setting the deadline and measuring it.
    EXPECT_LE(given[1], 50ms);
}

// A large task goes in many transactions; whoever reads between them never sees it, and the
// other tasks keep every row.
TEST_F(ShortTransactions, ARemovedTaskIsHiddenWhileItsRowsGoAndOthersKeepTheirs) {
    const std::int64_t kept = stored_task("/kept", 3);
    // 200 pages make 10000 keywords and 600 suggestions, enough for the reader to get in between
    // the deleting transactions.
    const std::int64_t removed = stored_task("/removed", 200);
    ASSERT_EQ(counts(removed), "1|200|10000|600|1");

    std::atomic<bool> done{false};
    std::vector<std::string> seen; // listed ids while some of the task's rows were left
    // Like seen, written only by the reader thread and read by the test after join, so it needs no
    // lock of its own.
    int between = 0;
    std::thread reader([&] {
        while (!done) {
            // One guard covers all three reads, so the list, the opened task and the row count
            // describe the same moment.
            auto guard = database_->lock();
            const auto listed = db::repositories::list_analysis_tasks(guard.connection(), 50, 0);
            const auto opened = db::repositories::get_analysis_task(guard.connection(), removed);
            SQLite::Statement left(guard.connection(),
                                   "SELECT COUNT(*) FROM keyword_analysis WHERE task_id = ?1");
            left.bind(1, removed);
            left.executeStep();
            const int rows = left.getColumn(0).getInt();
            // Only a partly deleted set counts: 10000 means that no keyword has gone yet, 0 that
            // they all have.
            if (rows > 0 && rows < 10000) {
                ++between;
                // Inside the lambda a failed ASSERT only ends the reader thread; the test itself
                // goes on to the join.
                ASSERT_TRUE(listed && opened);
                EXPECT_FALSE(opened->has_value()) << "the task opened half removed";
                for (const auto& task : *listed) {
                    seen.push_back(std::to_string(task.id));
                }
            }
        }
    });
    const auto outcome = db::remove_analysis_task(*database_, removed, 0ms);
    // Set before join, or the reader would loop for ever. The outcome is asserted only after the
    // join, because leaving the test with a running thread object would terminate the program.
    done = true;
    reader.join();
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    // Without at least one read in between, seen would be empty and the loop below would prove
    // nothing.
    EXPECT_GT(between, 0) << "nobody got the database while the rows went";
    for (const auto& id : seen) {
        EXPECT_EQ(id, std::to_string(kept)) << "the task was listed half removed";
    }
    EXPECT_EQ(counts(removed), "0|0|0|0|0");
    EXPECT_EQ(counts(kept), "1|3|150|9|1");
}

TEST_F(ShortTransactions, RemovingATaskThatDoesNotExistChangesNothing) {
    const std::int64_t kept = stored_task("/kept", 2);
    // No task has this id. The removal reports success, and the existing task keeps its rows.
    EXPECT_TRUE(db::remove_analysis_task(*database_, kept + 7));
    EXPECT_EQ(counts(kept), "1|2|100|6|1");
}

} // namespace
