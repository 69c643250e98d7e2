#pragma once

#include "core/error.h"

#include <SQLiteCpp/Statement.h>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The row records of the database, one per table they are read from. Each `from_row` reads
// the columns of the current row by position, in field order (the SELECTs of `repositories`
// list exactly these columns in this order), strictly by type (see ColumnReader).
namespace db {

// A row of analysis_tasks: one site analysis or one one-click optimisation run.
struct AnalysisTask {
    int64_t id = 0;
    std::string input_dir;
    std::string site_url;
    double total_score = 0;
    int64_t page_count = 0;
    std::string status;
    std::string created_at;

    static Result<AnalysisTask> from_row(const SQLite::Statement& row);
    friend bool operator==(const AnalysisTask&, const AnalysisTask&) = default;
};

// A row of all_dataori_info, the global data-source library.
struct DataSource {
    int64_t id = 0;
    std::string name;
    std::string site;
    std::string login_url;
    std::string pub_url;
    std::string created_at;

    static Result<DataSource> from_row(const SQLite::Statement& row);
    friend bool operator==(const DataSource&, const DataSource&) = default;
};

// A row of opt_task_dataori: a data source attached to an optimisation task.
struct TaskDataSource {
    int64_t id = 0;
    int64_t task_id = 0;
    std::string name;
    std::string url;
    std::string keyword;
    std::string login_url;

    static Result<TaskDataSource> from_row(const SQLite::Statement& row);
    friend bool operator==(const TaskDataSource&, const TaskDataSource&) = default;
};

// A row of opt_tasks: an optimisation task of the seven-step workflow.
struct OptTask {
    int64_t id = 0;
    std::string name;
    std::string site_url;
    int64_t step = 0;
    int64_t total_steps = 0;
    std::string summary;
    std::string ai_client;
    std::string status;
    std::string created_at;

    static Result<OptTask> from_row(const SQLite::Statement& row);
    friend bool operator==(const OptTask&, const OptTask&) = default;
};

// A row of publish_contents. Read from
// "SELECT id, task_id, title, category, word_count, content, keyword, summary, created_at".
struct PublishContent {
    int64_t id = 0;
    int64_t task_id = 0;
    std::string title;
    std::string category;
    int64_t word_count = 0;
    std::string content;
    std::string keyword;
    std::string summary;
    std::string created_at;

    static Result<PublishContent> from_row(const SQLite::Statement& row);
    // Every row of the (bound, not yet stepped) query, in order; the first row that fails to
    // read fails the whole call.
    static Result<std::vector<PublishContent>> collect_rows(SQLite::Statement& query);
    friend bool operator==(const PublishContent&, const PublishContent&) = default;
};

// A row of publish_records: one publishing record of a content on one platform.
struct PublishRecord {
    int64_t id = 0;
    int64_t content_id = 0;
    std::string platform_name;
    int64_t data_source_id = 0;
    std::string data_source_name;
    std::string data_source_url;
    std::string draft_url;
    std::string account;
    std::string status;
    std::optional<std::string> publish_time;

    static Result<PublishRecord> from_row(const SQLite::Statement& row);
    friend bool operator==(const PublishRecord&, const PublishRecord&) = default;
};

// The publishing records of one content counted by status.
struct PublishStatusCounts {
    int64_t draft = 0;
    int64_t submitted = 0;
    int64_t pending = 0;

    friend bool operator==(const PublishStatusCounts&, const PublishStatusCounts&) = default;
};

// A row of regression_task: one stage run of a regression check.
struct RegressionTask {
    int64_t id = 0;
    int64_t task_id = 0;
    std::string batch_id;
    int64_t stage = 0;
    std::string stage_type;
    int64_t status = 0; // 0 waiting, 1 checking, 2 done, 3 failed
    std::string result; // JSON text, kept as text
    std::string error_msg;
    std::string created_at;
    std::string updated_at;

    static Result<RegressionTask> from_row(const SQLite::Statement& row);
    // Compact JSON object with the ten column names as keys in field order; "result" stays a
    // JSON string.
    std::string serialize() const;
    friend bool operator==(const RegressionTask&, const RegressionTask&) = default;
};

// Every row of a (bound, not yet stepped) query mapped by Record::from_row, in order; the
// first row that fails to read fails the whole call. SQLite failures become `AppError::Db`.
template <typename Record> Result<std::vector<Record>> collect_rows(SQLite::Statement& query);

// The first row of the query mapped by Record::from_row, or absent when there is none.
template <typename Record> Result<std::optional<Record>> first_row(SQLite::Statement& query);

} // namespace db

#include "storage/records_impl.h"
