/*
 * Runs the SQL for each kind of stored row on the caller's connection and hands back records, ids
 * or errors as Result values. Statements with fixed text go through the shared helpers, which take
 * their arguments in the order of the ?1, ?2 numbers. Counting and listing opt_tasks build their
 * text at run time from TaskFilter, so they prepare and bind the statement themselves inside
 * catch_db_errors. No state is kept between calls: an insert returns an id, and the later update
 * functions take that id to move the row through its statuses.
 */
#include "storage/repositories.h"

#include "storage/column_reader.h"
#include "storage/statements.h"

namespace db::repositories {

using statements::execute;
using statements::insert;
using statements::select_all;
using statements::select_first;

namespace {

// A one-column row holding text.
struct TextValue {
    std::string value;
    // Gives a single text column the from_row shape that the record templates expect, so a plain
    // string can be fetched like any other record.
    static Result<TextValue> from_row(const SQLite::Statement& row) {
        TextValue text;
        if (auto read = ColumnReader(row).read(text.value); !read) {
            return fail(read.error());
        }
        return text;
    }
};

} // namespace

Result<std::optional<std::string>> get_config(Connection& connection, const std::string& key) {
    auto row =
        select_first<TextValue>(connection, "SELECT value FROM app_config WHERE key = ?1", key);
    if (!row) {
        return fail(row.error());
    }
    // The result has two layers: the outer one held no error, and the inner optional is empty
    // because no row has the key. An existing row with an empty value still returns an engaged
    // optional.
    if (!*row) {
        return std::nullopt;
    }
    return std::optional<std::string>(std::move((*row)->value));
}

VoidResult set_config(Connection& connection, const std::string& key, const std::string& value) {
    // The upsert relies on key being the primary key of app_config. If "k" already holds "a" and
    // the call passes "b", the insert conflicts and excluded.value, the rejected "b", overwrites
    // "a", leaving one row.
    return execute(connection,
                   "INSERT INTO app_config (key, value) VALUES (?1, ?2) "
                   "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                   key, value);
}

VoidResult delete_config(Connection& connection, const std::string& key) {
    return execute(connection, "DELETE FROM app_config WHERE key = ?1", key);
}

Result<int64_t> create_analysis_task(Connection& connection, const std::string& input_dir,
                                     const std::string& site_url) {
    // The status is written explicitly because the column default is 'completed', which would mark
    // a task as finished before it ran.
    return insert(connection,
                  "INSERT INTO analysis_tasks (input_dir, site_url, status) "
                  "VALUES (?1, ?2, 'running')",
                  input_dir, site_url);
}

VoidResult complete_analysis_task(Connection& connection, int64_t id, double total_score,
                                  int64_t page_count) {
    // Score, page count and status change in one statement, so no reader sees a completed task
    // with its old score. The id comes last because it is ?3.
    return execute(connection,
                   "UPDATE analysis_tasks SET total_score = ?1, page_count = ?2, "
                   "status = 'completed' WHERE id = ?3",
                   total_score, page_count, id);
}

Result<int64_t> insert_data_source(Connection& connection, const NewDataSource& source) {
    // Nothing in the table makes site unique, so inserting the same site twice gives two rows. A
    // caller that wants one row per site has to look it up first.
    return insert(connection,
                  "INSERT INTO all_dataori_info (name, site, login_url, pub_url) "
                  "VALUES (?1, ?2, ?3, ?4)",
                  source.name, source.site, source.login_url, source.pub_url);
}

Result<std::optional<DataSource>> find_data_source_by_site(Connection& connection,
                                                           const std::string& site) {
    // An empty site is compared like any other text and matches rows whose site was left at its
    // default of ''.
    return select_first<DataSource>(connection,
                                    "SELECT id, name, site, login_url, pub_url, created_at "
                                    "FROM all_dataori_info WHERE site = ?1 LIMIT 1",
                                    site);
}

Result<std::vector<TaskDataSource>> list_task_data_sources(Connection& connection,
                                                           int64_t task_id) {
    return select_all<TaskDataSource>(connection,
                                      "SELECT id, task_id, name, url, keyword, login_url "
                                      "FROM opt_task_dataori WHERE task_id = ?1 ORDER BY id ASC",
                                      task_id);
}

Result<int64_t> insert_task_data_source(Connection& connection, int64_t task_id,
                                        const std::string& name, const std::string& url,
                                        const std::string& keyword) {
    // An unknown task_id is rejected by the table's foreign key, which SQLite checks only on
    // connections where foreign keys are switched on.
    return insert(connection,
                  "INSERT INTO opt_task_dataori (task_id, name, url, keyword) "
                  "VALUES (?1, ?2, ?3, ?4)",
                  task_id, name, url, keyword);
}

namespace {

// The WHERE clause of a filtered task query and the values it binds, in order.
struct TaskFilter {
    // The always true condition lets each filter be appended with AND, whether or not another one
    // came before it.
    std::string where = " WHERE 1=1";
    std::vector<std::string> values;

    // Each ? appended to where needs one entry pushed to values in the same order. Status
    // "completed" with search "seo" gives three placeholders and the values completed, %seo%,
    // %seo%; two empty strings give none.
    TaskFilter(const std::string& status, const std::string& search) {
        if (!status.empty() && status != "all") {
            where += " AND status = ?";
            values.push_back(status);
        }
        if (!search.empty()) {
            where += " AND (name LIKE ? OR summary LIKE ?)";
            const std::string pattern = "%" + search + "%";
            // Pushed twice because name and summary each have their own placeholder.
            values.push_back(pattern);
            values.push_back(pattern);
        }
    }

    void bind(SQLite::Statement& query) const {
        for (size_t index = 0; index < values.size(); ++index) {
            // SQLite numbers parameters from 1 while the vector counts from 0.
            query.bind(static_cast<int>(index + 1), values[index]);
        }
    }
};

// Shared by the list and the single lookup so that both hand OptTask::from_row the same columns. A
// WHERE clause can follow directly, since each caller's addition starts with a space.
constexpr const char* opt_task_columns =
    "SELECT id, name, site_url, step, total_steps, summary, ai_client, status, created_at "
    "FROM opt_tasks";

} // namespace

Result<int64_t> count_opt_tasks(Connection& connection, const std::string& status,
                                const std::string& search) {
    // The wrapper is needed here because preparing and binding throw on failure. Only fixed text
    // is joined into the SQL; the filter values are bound.
    return catch_db_errors([&]() -> Result<int64_t> {
        const TaskFilter filter(status, search);
        SQLite::Statement query(connection, "SELECT COUNT(*) FROM opt_tasks" + filter.where);
        filter.bind(query);
        return statements::read_count(query);
    });
}

Result<std::vector<OptTask>> list_opt_tasks(Connection& connection, const std::string& status,
                                            const std::string& search, int64_t limit,
                                            int64_t offset) {
    return catch_db_errors([&]() -> Result<std::vector<OptTask>> {
        const TaskFilter filter(status, search);
        SQLite::Statement query(connection, std::string(opt_task_columns) + filter.where +
                                                " ORDER BY created_at DESC LIMIT ? OFFSET ?");
        filter.bind(query);
        // The filter's placeholders come first, so limit and offset take the next two numbers: 4
        // and 5 after three filter values, 1 and 2 after none.
        const int next = static_cast<int>(filter.values.size()) + 1;
        // SQLite reads a negative limit as no limit and a negative offset as 0.
        query.bind(next, limit);
        query.bind(next + 1, offset);
        return collect_rows<OptTask>(query);
    });
}

Result<std::optional<OptTask>> get_opt_task(Connection& connection, int64_t id) {
    // The joined string is a temporary that lives until the end of this full expression, so the
    // pointer from c_str() stays valid throughout the call.
    return select_first<OptTask>(connection,
                                 (std::string(opt_task_columns) + " WHERE id = ?1").c_str(), id);
}

Result<int64_t> insert_opt_task(Connection& connection, const NewOptTask& task) {
    // Leaving the columns out is what makes SQLite apply their defaults; binding NULL would
    // violate NOT NULL instead. On the path without a status, task.ai_client is therefore not
    // stored.
    if (task.status) {
        return insert(connection,
                      "INSERT INTO opt_tasks (name, site_url, step, summary, status, ai_client) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                      task.name, task.site_url, task.step, task.summary, *task.status,
                      task.ai_client);
    }
    return insert(connection,
                  "INSERT INTO opt_tasks (name, site_url, step, summary) VALUES (?1, ?2, ?3, ?4)",
                  task.name, task.site_url, task.step, task.summary);
}

Result<int64_t> update_opt_task(Connection& connection, int64_t id, int64_t step,
                                const std::string& status, const std::string& summary,
                                const std::string& ai_client) {
    // All four fields are overwritten, so a caller changing one must pass the current values of
    // the others. The id is the primary key, so the count is 0 or 1, and it is 1 even when the new
    // values equal the old.
    return statements::execute_counted(
        connection,
        "UPDATE opt_tasks SET step = ?1, status = ?2, summary = ?3, ai_client = ?4 "
        "WHERE id = ?5",
        step, status, summary, ai_client, id);
}

VoidResult delete_opt_task(Connection& connection, int64_t id) {
    return execute(connection, "DELETE FROM opt_tasks WHERE id = ?1", id);
}

Result<std::vector<PublishRecord>> list_publish_records(Connection& connection,
                                                        int64_t content_id) {
    return select_all<PublishRecord>(
        connection,
        "SELECT id, content_id, platform_name, data_source_id, data_source_name, "
        "data_source_url, draft_url, account, status, publish_time "
        "FROM publish_records WHERE content_id = ?1 ORDER BY id ASC",
        content_id);
}

Result<PublishStatusCounts> count_publish_statuses(Connection& connection, int64_t content_id) {
    // SQLite groups the rows, so each status arrives once and plain assignment is enough. Two
    // draft rows, one pending and one success give draft 2 and pending 1, while the success group
    // is read and dropped.
    return catch_db_errors([&]() -> Result<PublishStatusCounts> {
        SQLite::Statement query(connection, "SELECT status, COUNT(*) as cnt FROM publish_records "
                                            "WHERE content_id=?1 GROUP BY status");
        query.bind(1, content_id);
        PublishStatusCounts counts;
        while (query.executeStep()) {
            std::string status;
            int64_t count = 0;
            if (auto read = ColumnReader(query).read(status, count); !read) {
                return fail(read.error());
            }
            if (status == "draft") {
                counts.draft = count;
            } else if (status == "submitted") {
                counts.submitted = count;
            } else if (status == "pending") {
                counts.pending = count;
            }
        }
        return counts;
    });
}

Result<std::vector<RegressionTask>> list_regression_tasks(Connection& connection, int64_t task_id) {
    // Timestamps have whole seconds, so stages inserted together can share created_at; the stage
    // number then orders them.
    return select_all<RegressionTask>(
        connection,
        "SELECT id, task_id, batch_id, stage, stage_type, status, result, error_msg, "
        "created_at, updated_at "
        "FROM regression_task WHERE task_id = ?1 ORDER BY created_at DESC, stage ASC",
        task_id);
}

Result<std::optional<RegressionTask>> get_regression_task(Connection& connection, int64_t id) {
    return select_first<RegressionTask>(
        connection,
        "SELECT id, task_id, batch_id, stage, stage_type, status, result, error_msg, "
        "created_at, updated_at FROM regression_task WHERE id = ?1",
        id);
}

VoidResult delete_regression_stage(Connection& connection, int64_t task_id, int64_t stage) {
    // Matches on task and stage alone, so rows of every batch_id go.
    return execute(connection, "DELETE FROM regression_task WHERE task_id = ?1 AND stage = ?2",
                   task_id, stage);
}

Result<int64_t> insert_regression_task(Connection& connection, int64_t task_id,
                                       const std::string& batch_id, int64_t stage,
                                       const std::string& stage_type) {
    return insert(connection,
                  "INSERT INTO regression_task (task_id, batch_id, stage, stage_type) "
                  "VALUES (?1, ?2, ?3, ?4)",
                  task_id, batch_id, stage, stage_type);
}

VoidResult mark_regression_running(Connection& connection, int64_t id) {
    // None of the three mark functions checks the current status, so calling them in a sensible
    // order is up to the caller.
    return execute(connection,
                   "UPDATE regression_task SET status = 1, "
                   "updated_at = datetime('now','localtime') WHERE id = ?1",
                   id);
}

VoidResult mark_regression_done(Connection& connection, int64_t id, const std::string& result) {
    // Numbered parameters let the id be passed first although it stands last in the SQL. An
    // error_msg from before stays in the row.
    return execute(connection,
                   "UPDATE regression_task SET status = 2, result = ?2, "
                   "updated_at = datetime('now','localtime') WHERE id = ?1",
                   id, result);
}

VoidResult mark_regression_failed(Connection& connection, int64_t id,
                                  const std::string& error_msg) {
    // Leaves result as it was, so readers should look at status before using it.
    return execute(connection,
                   "UPDATE regression_task SET status = 3, error_msg = ?2, "
                   "updated_at = datetime('now','localtime') WHERE id = ?1",
                   id, error_msg);
}

} // namespace db::repositories
