/*
 * Stores the progress of article development, one develop_task row per record. A record is
 * inserted with its keyword, and later steps fill in the inspiration, the article and the deai
 * text by id. Each of these updates also refreshes updated_at in local time and returns the number
 * of rows changed, so 0 tells the caller that the record no longer exists.
 */
#include "storage/develop_repositories.h"

#include "storage/statements.h"

namespace db {

Result<DevelopTask> DevelopTask::from_row(const SQLite::Statement& row) {
    // Same order as the SELECT list in `list_develop_records`; change both together.
    return statements::read_record(
        row, DevelopTask{}, &DevelopTask::id, &DevelopTask::task_id, &DevelopTask::data_source_id,
        &DevelopTask::keyword, &DevelopTask::inspiration, &DevelopTask::article_title,
        &DevelopTask::article_content, &DevelopTask::deai_content, &DevelopTask::status,
        &DevelopTask::publish_result, &DevelopTask::created_at, &DevelopTask::updated_at);
}

namespace repositories {

using statements::execute;
using statements::execute_counted;
using statements::insert;
using statements::select_all;
using statements::select_count;

Result<int64_t> count_develop_records(Connection& connection, int64_t task_id,
                                      int64_t data_source_id) {
    // Counts records for the exact pair of task and data source. `insert_develop_record` makes no
    // such check itself.
    return select_count(
        connection, "SELECT COUNT(*) FROM develop_task WHERE task_id = ?1 AND data_source_id = ?2",
        task_id, data_source_id);
}

Result<int64_t> insert_develop_record(Connection& connection, int64_t task_id,
                                      int64_t data_source_id, const std::string& keyword) {
    // Only the keys and the keyword are given; status, timestamps and the text columns start at
    // their table defaults.
    return insert(connection,
                  "INSERT INTO develop_task (task_id, data_source_id, keyword) VALUES (?1, ?2, ?3)",
                  task_id, data_source_id, keyword);
}

Result<std::vector<DevelopTask>> list_develop_records(Connection& connection, int64_t task_id) {
    return select_all<DevelopTask>(
        connection,
        "SELECT id, task_id, data_source_id, keyword, inspiration, article_title, "
        "article_content, deai_content, status, publish_result, created_at, updated_at "
        "FROM develop_task WHERE task_id = ?1 ORDER BY id ASC",
        task_id);
}

VoidResult delete_develop_record(Connection& connection, int64_t id) {
    // Deleting an id that does not exist succeeds as well, and no count is reported.
    return execute(connection, "DELETE FROM develop_task WHERE id = ?1", id);
}

Result<int64_t> store_develop_inspiration(Connection& connection, int64_t id,
                                          const std::string& inspiration) {
    // Leaves status alone, unlike the two updates below.
    return execute_counted(connection,
                           "UPDATE develop_task SET inspiration = ?2, "
                           "updated_at = datetime('now','localtime') WHERE id = ?1",
                           id, inspiration);
}

Result<int64_t> store_develop_article(Connection& connection, int64_t id, const std::string& title,
                                      const std::string& content) {
    // Title, content and status change in one statement, so a row is not marked 'written' without
    // its article. Run after `store_develop_deai`, it sets status back to 'written' and keeps the
    // existing deai_content.
    return execute_counted(connection,
                           "UPDATE develop_task SET article_title = ?2, article_content = ?3, "
                           "status = 'written', updated_at = datetime('now','localtime') "
                           "WHERE id = ?1",
                           id, title, content);
}

Result<int64_t> store_develop_deai(Connection& connection, int64_t id,
                                   const std::string& deai_content) {
    // Goes into its own column, so article_content stays available beside it.
    return execute_counted(connection,
                           "UPDATE develop_task SET deai_content = ?2, status = 'deai', "
                           "updated_at = datetime('now','localtime') WHERE id = ?1",
                           id, deai_content);
}

} // namespace repositories
} // namespace db
