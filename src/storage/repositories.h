#pragma once

#include "core/error.h"
#include "storage/connection.h"
#include "storage/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The statement groups that several parts of the program share, one function per group.
// Each takes the connection borrowed from `DbManager::lock`'s guard; none locks anything.
// Every value is a bound parameter. Every failure (SQLite's, or a column of the wrong type)
// is `AppError::Db`. Updates and deletes that match no row succeed and change nothing.
namespace db::repositories {

// --- app_config ---

// The value stored under `key`, absent when no row has it.
Result<std::optional<std::string>> get_config(Connection& connection, const std::string& key);
// Creates the row or replaces its value.
VoidResult set_config(Connection& connection, const std::string& key, const std::string& value);
// Removes the row; a missing key is no error.
VoidResult delete_config(Connection& connection, const std::string& key);

// --- analysis_tasks ---

// A new task with status "running"; returns its id.
Result<int64_t> create_analysis_task(Connection& connection, const std::string& input_dir,
                                     const std::string& site_url);
// Stores the score and the page count and sets status "completed".
VoidResult complete_analysis_task(Connection& connection, int64_t id, double total_score,
                                  int64_t page_count);

// --- all_dataori_info ---

// The four texts of a new global data source.
struct NewDataSource {
    std::string name;
    std::string site;
    std::string login_url;
    std::string pub_url;
};

// Returns the new row's id.
Result<int64_t> insert_data_source(Connection& connection, const NewDataSource& source);
// One data source with exactly this site (which one, when several share it, is unspecified).
Result<std::optional<DataSource>> find_data_source_by_site(Connection& connection,
                                                           const std::string& site);

// --- opt_task_dataori ---

// The task's data sources by id ascending.
Result<std::vector<TaskDataSource>> list_task_data_sources(Connection& connection, int64_t task_id);
// Returns the new row's id; login_url starts empty. Fails for a task id that does not exist.
Result<int64_t> insert_task_data_source(Connection& connection, int64_t task_id,
                                        const std::string& name, const std::string& url,
                                        const std::string& keyword);

// --- opt_tasks ---

// Tasks matching both filters: `status` ("" or "all" for any) compared exactly, and `search`
// ("" for any) as a LIKE pattern "%search%" against name or summary ("%" and "_" in it act as
// wildcards; ASCII letters compare without case).
Result<int64_t> count_opt_tasks(Connection& connection, const std::string& status,
                                const std::string& search);
// One page of the tasks matching the same filters, newest first.
Result<std::vector<OptTask>> list_opt_tasks(Connection& connection, const std::string& status,
                                            const std::string& search, int64_t limit,
                                            int64_t offset);
Result<std::optional<OptTask>> get_opt_task(Connection& connection, int64_t id);

// A new task: without a status, status, ai_client and created_at take the column defaults.
struct NewOptTask {
    std::string name;
    std::string site_url;
    int64_t step = 1;
    std::string summary;
    std::optional<std::string> status;
    std::string ai_client;
};
// Returns the new row's id.
Result<int64_t> insert_opt_task(Connection& connection, const NewOptTask& task);
// Rewrites the four fields; returns the number of rows changed (0 when no row has the id).
Result<int64_t> update_opt_task(Connection& connection, int64_t id, int64_t step,
                                const std::string& status, const std::string& summary,
                                const std::string& ai_client);
// The task's data sources and develop records go with it (foreign keys).
VoidResult delete_opt_task(Connection& connection, int64_t id);

// --- publish_records ---

// The content's records by id ascending.
Result<std::vector<PublishRecord>> list_publish_records(Connection& connection, int64_t content_id);
// The content's records counted as "draft", "submitted" and "pending"; other statuses are not
// counted; a content without records gives three zeros.
Result<PublishStatusCounts> count_publish_statuses(Connection& connection, int64_t content_id);

// --- regression_task ---

// The task's stage rows, newest created_at first, then by stage ascending.
Result<std::vector<RegressionTask>> list_regression_tasks(Connection& connection, int64_t task_id);
// The row `id`; none when there is no such row.
Result<std::optional<RegressionTask>> get_regression_task(Connection& connection, int64_t id);
// Removes the task's earlier rows of one stage (before a new run of that stage).
VoidResult delete_regression_stage(Connection& connection, int64_t task_id, int64_t stage);
// A new stage row with status 0 and empty result and error_msg; returns its id.
Result<int64_t> insert_regression_task(Connection& connection, int64_t task_id,
                                       const std::string& batch_id, int64_t stage,
                                       const std::string& stage_type);
// Status 1 (checking); updated_at set to the local time.
VoidResult mark_regression_running(Connection& connection, int64_t id);
// Status 2 (done) with the check's result (JSON text); updated_at set to the local time.
VoidResult mark_regression_done(Connection& connection, int64_t id, const std::string& result);
// Status 3 (failed) with the error message; updated_at set to the local time.
VoidResult mark_regression_failed(Connection& connection, int64_t id, const std::string& error_msg);

} // namespace db::repositories
