/*
 * Runs the repository functions against a temporary SQLite database and checks what they store,
 * read back and report. A typical test takes the database lock, works through the guarded
 * connection and unwraps each Result with value_of before comparing. Rows needed beforehand go in
 * as raw SQL through exec, ahead of the lock. A lookup that finds nothing succeeds with an empty
 * optional, and an update or delete that matches no row succeeds too; a failed Result stands for
 * errors such as a broken foreign key or a value of the wrong type.
 */
#include "storage/repositories.h"
#include "support/temp_database.h"

#include <gtest/gtest.h>

namespace repositories = db::repositories;

namespace {

class Repositories : public TempDatabase {
protected:
    // Unwraps a Result; on an error it records a non-fatal failure with the error text and returns
    // T{}, so the test goes on. T{} can equal an expected value such as std::nullopt, but the
    // recorded failure still fails the test. Callers that need a real value follow up with an
    // ASSERT.
    template <typename T> static T value_of(Result<T> result) {
        EXPECT_TRUE(result) << result.error().to_string();
        return result ? std::move(*result) : T{};
    }
};

} // namespace

TEST_F(Repositories, ConfigKeysAreCreatedReplacedAndDeleted) {
    auto guard = database_->lock();
    auto& connection = guard.connection();
    // A key that was never stored is a successful read of std::nullopt, not an error.
    EXPECT_EQ(value_of(repositories::get_config(connection, "config.image_quality")), std::nullopt);
    ASSERT_TRUE(repositories::set_config(connection, "config.image_quality", "80"));
    // Setting an existing key again replaces its value rather than failing on the duplicate.
    ASSERT_TRUE(repositories::set_config(connection, "config.image_quality", "90"));
    EXPECT_EQ(value_of(repositories::get_config(connection, "config.image_quality")), "90");
    // Quotes in both the key and the value must come back unchanged, which holds only if the text
    // reaches SQLite as data and not as part of the statement.
    ASSERT_TRUE(repositories::set_config(connection, "quote'key", "a'; DROP TABLE app_config;--"));
    EXPECT_EQ(value_of(repositories::get_config(connection, "quote'key")),
              "a'; DROP TABLE app_config;--");
    // Deleting a key that has no row counts as success.
    EXPECT_TRUE(repositories::delete_config(connection, "never.set"));
    ASSERT_TRUE(repositories::delete_config(connection, "config.image_quality"));
    EXPECT_EQ(value_of(repositories::get_config(connection, "config.image_quality")), std::nullopt);
}

TEST_F(Repositories, AnalysisTaskRunsFromRunningToCompleted) {
    auto guard = database_->lock();
    auto& connection = guard.connection();
    const int64_t id = value_of(repositories::create_analysis_task(connection, "/site", ""));
    // value_of gives 0 when the insert fails, so this stops the test before it queries for a row
    // that is not there.
    ASSERT_GT(id, 0);
    SQLite::Statement query(connection, "SELECT id, input_dir, site_url, total_score, page_count, "
                                        "status, created_at FROM analysis_tasks WHERE id = ?1");
    query.bind(1, id);
    auto running = value_of(db::first_row<db::AnalysisTask>(query));
    ASSERT_TRUE(running);
    EXPECT_EQ(running->status, "running");
    EXPECT_EQ(running->input_dir, "/site");

    ASSERT_TRUE(repositories::complete_analysis_task(connection, id, 87.5, 12));
    // The reset lets the same statement run again and keeps id bound to ?1, so the second read
    // sees the row as the completion left it.
    query.reset();
    auto completed = value_of(db::first_row<db::AnalysisTask>(query));
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->status, "completed");
    // 87.5 has an exact binary representation, so plain equality works after the round trip
    // through the database.
    EXPECT_EQ(completed->total_score, 87.5);
    EXPECT_EQ(completed->page_count, 12);
    // The creation time depends on the clock, so only its length is checked: 19 characters for
    // date, space and time.
    EXPECT_EQ(completed->created_at.size(), std::string("2025-03-01 14:05:09").size());
    // No task has id 999; completing it updates no row and still succeeds.
    EXPECT_TRUE(repositories::complete_analysis_task(connection, 999, 1, 1));
}

TEST_F(Repositories, DataSourcesAreFoundBySite) {
    auto guard = database_->lock();
    auto& connection = guard.connection();
    EXPECT_EQ(value_of(repositories::find_data_source_by_site(connection, "https://a.test")),
              std::nullopt);
    const int64_t first = value_of(repositories::insert_data_source(
        connection, {"知乎", "https://a.test", "https://a.test/login", "https://a.test/pub"}));
    // A second source with the same site URL is accepted, so the site is not a unique key.
    const int64_t second =
        value_of(repositories::insert_data_source(connection, {"知乎2", "https://a.test", "", ""}));
    auto found = value_of(repositories::find_data_source_by_site(connection, "https://a.test"));
    ASSERT_TRUE(found);
    // Either of the two rows is a valid answer for the shared site; the fields below are compared
    // only when the first one comes back.
    EXPECT_TRUE(found->id == first || found->id == second);
    if (found->id == first) {
        EXPECT_EQ(found->name, "知乎");
        EXPECT_EQ(found->login_url, "https://a.test/login");
        EXPECT_EQ(found->pub_url, "https://a.test/pub");
    }
}

TEST_F(Repositories, TaskDataSourcesBelongToAnExistingTask) {
    // The parent tasks must exist first, because each task data source refers to one through a
    // foreign key.
    exec("INSERT INTO opt_tasks (id, name) VALUES (1, '任务'), (2, '其他')");
    auto guard = database_->lock();
    auto& connection = guard.connection();
    const int64_t first = value_of(
        repositories::insert_task_data_source(connection, 1, "站点甲", "https://a.test", "词"));
    const int64_t second =
        value_of(repositories::insert_task_data_source(connection, 1, "站点乙", "", ""));
    // This row belongs to task 2 and must stay out of the list for task 1 below; value_of is
    // called only to check that the insert worked.
    value_of(repositories::insert_task_data_source(connection, 2, "别的", "", ""));
    EXPECT_EQ(value_of(repositories::list_task_data_sources(connection, 1)),
              (std::vector<db::TaskDataSource>{{first, 1, "站点甲", "https://a.test", "词", ""},
                                               {second, 1, "站点乙", "", "", ""}}));

    // Task 42 does not exist, so SQLite rejects the row. The comparison pins its own message,
    // passed on as a database error.
    auto orphan = repositories::insert_task_data_source(connection, 42, "无主", "", "");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error(), AppError::db("FOREIGN KEY constraint failed"));
}

TEST_F(Repositories, CountOptTasksFiltersByStatusAndSearch) {
    exec("INSERT INTO opt_tasks (name, summary, status) VALUES "
         "('ABC 站点', '', 'in_progress'), ('其他', 'x,abc', 'completed'), "
         "('第三', 'y', 'completed'), ('100%达标', '', 'in_progress')");
    auto guard = database_->lock();
    struct Case {
        std::string status;
        std::string search;
        int64_t count;
    };
    // An empty status and "all" both switch the status filter off, while other values must match
    // exactly, so "Completed" counts 0. The search ignores ASCII case and covers name and summary:
    // "abc" finds "ABC 站点" by name and "x,abc" by summary, and adding "completed" leaves only the
    // second. A percent sign acts as a wildcard, so "%" counts all 4 rows though just one name
    // contains that character.
    for (const Case& each : std::vector<Case>{{"", "", 4},
                                              {"all", "", 4},
                                              {"completed", "", 2},
                                              {"in_progress", "", 2},
                                              {"Completed", "", 0},
                                              {"", "abc", 2},
                                              {"completed", "abc", 1},
                                              {"", "%", 4},
                                              {"", "0%达", 1},
                                              {"", "'); DROP TABLE opt_tasks;--", 0}}) {
        // The message names the failing pair, since all the cases share this one expectation.
        EXPECT_EQ(
            value_of(repositories::count_opt_tasks(guard.connection(), each.status, each.search)),
            each.count)
            << "status '" << each.status << "' search '" << each.search << "'";
    }
}

TEST_F(Repositories, OptTaskIsReadAndUpdated) {
    exec("INSERT INTO opt_tasks (id, name, site_url) VALUES (3, '任务', 'https://a.test')");
    auto guard = database_->lock();
    auto& connection = guard.connection();
    EXPECT_EQ(value_of(repositories::get_opt_task(connection, 4)), std::nullopt);
    // Sets step, status, summary and ai_client of task 3; name and site_url are not passed and
    // must keep their inserted values.
    ASSERT_TRUE(repositories::update_opt_task(connection, 3, 4, "completed", "a,b", "豆包"));
    auto task = value_of(repositories::get_opt_task(connection, 3));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->name, "任务");
    EXPECT_EQ(task->site_url, "https://a.test");
    EXPECT_EQ(task->step, 4);
    // Neither the insert nor the update above gives total_steps, so the 7 is a default that the
    // test relies on.
    EXPECT_EQ(task->total_steps, 7);
    EXPECT_EQ(task->summary, "a,b");
    EXPECT_EQ(task->ai_client, "豆包");
    EXPECT_EQ(task->status, "completed");
}

TEST_F(Repositories, PublishRecordsAreListedAndCountedByStatus) {
    exec("INSERT INTO publish_contents (id, title, task_id, content, keyword) VALUES "
         "(1, '标题', 5, '<p>正文</p>', '词'), (2, '空', 0, '', '');"
         "INSERT INTO publish_records (content_id, platform_name, data_source_id, "
         "data_source_name, data_source_url, status) VALUES "
         "(1, '平台甲', 9, '源', 'https://a.test', 'pending'),"
         "(1, '平台乙', 0, '', '', 'pending'), (1, '平台丙', 0, '', '', 'success');");
    auto guard = database_->lock();
    auto& connection = guard.connection();
    const auto records = value_of(repositories::list_publish_records(connection, 1));
    // Fatal on purpose: the lines below index into the list.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].platform_name, "平台甲");
    EXPECT_EQ(records[0].data_source_id, 9);
    EXPECT_EQ(records[0].data_source_url, "https://a.test");
    EXPECT_EQ(records[0].draft_url, "");
    // A publish time that was not set reads as std::nullopt, whereas the equally unset draft_url
    // above reads as an empty string.
    EXPECT_EQ(records[0].publish_time, std::nullopt);
    EXPECT_EQ(records[2].status, "success");

    // The last count is the pending one: platforms 甲 and 乙 give 2. The "success" record of 丙 falls
    // into none of the three counts.
    EXPECT_EQ(value_of(repositories::count_publish_statuses(connection, 1)),
              (db::PublishStatusCounts{0, 0, 2}));
    // A content without records yields zeros, not an error.
    EXPECT_EQ(value_of(repositories::count_publish_statuses(connection, 2)),
              (db::PublishStatusCounts{0, 0, 0}));
    // Moves 甲 to draft and 丙 to submitted and leaves 乙 pending, so each of the three counts
    // becomes 1.
    connection.exec(
        "UPDATE publish_records SET status = 'draft' WHERE platform_name = '平台甲';"
        "UPDATE publish_records SET status = 'submitted' WHERE platform_name = '平台丙'");
    EXPECT_EQ(value_of(repositories::count_publish_statuses(connection, 1)),
              (db::PublishStatusCounts{1, 1, 1}));

    SQLite::Statement contents(connection,
                               "SELECT id, task_id, title, category, word_count, content, "
                               "keyword, summary, created_at FROM publish_contents ORDER BY id");
    const auto read = value_of(db::PublishContent::collect_rows(contents));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].task_id, 5);
    EXPECT_EQ(read[0].content, "<p>正文</p>");
    EXPECT_EQ(read[0].keyword, "词");
}

// Follows one row through its status codes: 0 waiting, 1 running, 2 done, 3 failed. The repository
// does not enforce that order, since a row already done can still be marked failed.
TEST_F(Repositories, RegressionStageRowGoesFromWaitingToDoneOrFailed) {
    auto guard = database_->lock();
    auto& connection = guard.connection();
    const int64_t id =
        value_of(repositories::insert_regression_task(connection, 7, "b1", 1, "web_complete_01"));
    auto rows = value_of(repositories::list_regression_tasks(connection, 7));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, id);
    EXPECT_EQ(rows[0].batch_id, "b1");
    EXPECT_EQ(rows[0].status, 0);
    EXPECT_EQ(rows[0].result, "");
    EXPECT_EQ(rows[0].error_msg, "");

    // Each change stamps updated_at anew: age the stamp before every change.
    const auto age_stamp = [&] {
        // Comparing with a fixed old stamp shows that a change wrote a new one, however quickly
        // the steps follow each other.
        connection.exec("UPDATE regression_task SET updated_at = '2000-01-01 00:00:00'");
    };
    const auto read_changed = [&] {
        // at(0) throws if the list is empty, which is also what value_of returns after a failed
        // read, so the test ends instead of reading past the end.
        const auto row = value_of(repositories::list_regression_tasks(connection, 7)).at(0);
        EXPECT_NE(row.updated_at, "2000-01-01 00:00:00");
        return row;
    };
    age_stamp();
    ASSERT_TRUE(repositories::mark_regression_running(connection, id));
    EXPECT_EQ(read_changed().status, 1);
    age_stamp();
    ASSERT_TRUE(repositories::mark_regression_done(connection, id, R"({"content":[1]})"));
    const auto done = read_changed();
    EXPECT_EQ(done.status, 2);
    EXPECT_EQ(done.result, R"({"content":[1]})");
    age_stamp();
    ASSERT_TRUE(repositories::mark_regression_failed(connection, id, "超时"));
    const auto failed = read_changed();
    EXPECT_EQ(failed.status, 3);
    EXPECT_EQ(failed.error_msg, "超时");
    // An id without a row is no error here either.
    EXPECT_TRUE(repositories::mark_regression_done(connection, id + 100, "x"));

    // Deletes by task and stage number, not by row id.
    ASSERT_TRUE(repositories::delete_regression_stage(connection, 7, 1));
    EXPECT_TRUE(value_of(repositories::list_regression_tasks(connection, 7)).empty());
}

TEST_F(Repositories, RegressionRowsComeNewestFirstThenByStage) {
    // Stage 2 is inserted before stage 1 with the same time, so insertion order alone would not
    // pass. The February row comes first, then stages 1 and 2 of January; the newest row of all
    // belongs to task 8 and must not appear.
    exec("INSERT INTO regression_task (task_id, stage, created_at) VALUES "
         "(7, 2, '2025-01-01 10:00:00'), (7, 1, '2025-01-01 10:00:00'), "
         "(7, 4, '2025-02-01 10:00:00'), (8, 1, '2025-03-01 10:00:00')");
    auto guard = database_->lock();
    std::vector<int64_t> stages;
    for (const auto& row : value_of(repositories::list_regression_tasks(guard.connection(), 7))) {
        stages.push_back(row.stage);
    }
    EXPECT_EQ(stages, (std::vector<int64_t>{4, 1, 2}));
}

TEST_F(Repositories, RegressionTaskSerialisesInColumnOrderWithResultAsText) {
    // The fields are filled by position, so this list depends on the order in which RegressionTask
    // declares its members.
    const db::RegressionTask task{3,
                                  7,
                                  "b-1",
                                  2,
                                  "web_complete_02",
                                  2,
                                  R"({"content":["a"]})",
                                  "",
                                  "2025-03-01 14:05:09",
                                  "2025-03-01 14:06:00"};
    // The result holds JSON but is written as a string with its quotes escaped, not as a nested
    // object, so a reader of the output has to parse it a second time.
    EXPECT_EQ(task.serialize(),
              R"({"id":3,"task_id":7,"batch_id":"b-1","stage":2,"stage_type":"web_complete_02",)"
              R"("status":2,"result":"{\"content\":[\"a\"]}","error_msg":"",)"
              R"("created_at":"2025-03-01 14:05:09","updated_at":"2025-03-01 14:06:00"})");
}

TEST_F(Repositories, ValuesOfTheWrongStorageTypeFailTheRead) {
    // SQLite keeps a value that it cannot convert to the column's type: 'abc' stays TEXT, the
    // X'..' literals stay blobs and 2.5 stays REAL. That puts wrongly typed values into ordinary
    // tables.
    exec("INSERT INTO opt_tasks (id, name, step) VALUES (1, '任务', 'abc');"
         "INSERT INTO opt_tasks (id, name) VALUES (2, '任务');"
         "INSERT INTO opt_task_dataori (task_id, name, url) VALUES (2, '源', X'00');"
         "INSERT INTO app_config (key, value) VALUES ('blob', X'01');"
         "INSERT INTO regression_task (task_id, stage) VALUES (9, 1);"
         "INSERT INTO regression_task (task_id, stage) VALUES (9, 2.5);");
    auto guard = database_->lock();
    auto& connection = guard.connection();

    auto task = repositories::get_opt_task(connection, 1);
    ASSERT_FALSE(task);
    // The error names the column, its position, the type found and the type expected; the text is
    // not silently read as 0.
    EXPECT_EQ(task.error(), AppError::db("列 step（第 4 列）的值类型为 TEXT，应为 INTEGER"));
    EXPECT_FALSE(repositories::list_task_data_sources(connection, 2));
    EXPECT_FALSE(repositories::get_config(connection, "blob"));
    // One bad row fails the whole list; no partial list comes back.
    auto stages = repositories::list_regression_tasks(connection, 9);
    ASSERT_FALSE(stages);
    EXPECT_EQ(stages.error().kind(), AppError::Kind::Db);
}
