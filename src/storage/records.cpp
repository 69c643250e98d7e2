/*
 * Maps result rows to the record structs and RegressionTask to JSON. Each from_row hands
 * read_record an empty record and the member pointers in column order, the first pointer taking
 * column 0; a SELECT with its columns in another order would fill the wrong members or fail on a
 * type. The query must already stand on a row, since these functions do not step it, apart from
 * collect_rows, which takes the whole query.
 */
#include "storage/records.h"

#include "storage/column_reader.h"
#include "storage/statements.h"

#include "core/strict_json.h"

// The JSON form of RegressionTask::serialize: the ten columns in order.
template <> struct strict_json::RecordFields<db::RegressionTask> {
    using Task = db::RegressionTask;
    static constexpr std::string_view name = "RegressionTask";
    // The order here is the order of the JSON keys. The specialisation has to stand before
    // serialize, whose call to strict_json::write relies on it.
    static constexpr auto fields = std::tuple{field("id", &Task::id),
                                              field("task_id", &Task::task_id),
                                              field("batch_id", &Task::batch_id),
                                              field("stage", &Task::stage),
                                              field("stage_type", &Task::stage_type),
                                              field("status", &Task::status),
                                              field("result", &Task::result),
                                              field("error_msg", &Task::error_msg),
                                              field("created_at", &Task::created_at),
                                              field("updated_at", &Task::updated_at)};
};

namespace db {

using statements::read_record;

Result<AnalysisTask> AnalysisTask::from_row(const SQLite::Statement& row) {
    return read_record(row, AnalysisTask{}, &AnalysisTask::id, &AnalysisTask::input_dir,
                       &AnalysisTask::site_url, &AnalysisTask::total_score,
                       &AnalysisTask::page_count, &AnalysisTask::status, &AnalysisTask::created_at);
}

Result<DataSource> DataSource::from_row(const SQLite::Statement& row) {
    return read_record(row, DataSource{}, &DataSource::id, &DataSource::name, &DataSource::site,
                       &DataSource::login_url, &DataSource::pub_url, &DataSource::created_at);
}

Result<TaskDataSource> TaskDataSource::from_row(const SQLite::Statement& row) {
    return read_record(row, TaskDataSource{}, &TaskDataSource::id, &TaskDataSource::task_id,
                       &TaskDataSource::name, &TaskDataSource::url, &TaskDataSource::keyword,
                       &TaskDataSource::login_url);
}

// site_url and ai_client may have been added by the migration and then stand last in the table, so
// the query has to name its columns and cannot use SELECT *.
Result<OptTask> OptTask::from_row(const SQLite::Statement& row) {
    return read_record(row, OptTask{}, &OptTask::id, &OptTask::name, &OptTask::site_url,
                       &OptTask::step, &OptTask::total_steps, &OptTask::summary,
                       &OptTask::ai_client, &OptTask::status, &OptTask::created_at);
}

// Matches content_columns position by position: word_count, for example, is column 4.
Result<PublishContent> PublishContent::from_row(const SQLite::Statement& row) {
    return read_record(row, PublishContent{}, &PublishContent::id, &PublishContent::task_id,
                       &PublishContent::title, &PublishContent::category,
                       &PublishContent::word_count, &PublishContent::content,
                       &PublishContent::keyword, &PublishContent::summary,
                       &PublishContent::created_at);
}

// The db:: prefix is needed: inside the class the plain name finds this member, which hides the
// template.
Result<std::vector<PublishContent>> PublishContent::collect_rows(SQLite::Statement& query) {
    return db::collect_rows<PublishContent>(query);
}

// publish_time is the one member that may be absent; insert_publish_record gives it no value, so a
// new record holds the table's default there.
Result<PublishRecord> PublishRecord::from_row(const SQLite::Statement& row) {
    return read_record(row, PublishRecord{}, &PublishRecord::id, &PublishRecord::content_id,
                       &PublishRecord::platform_name, &PublishRecord::data_source_id,
                       &PublishRecord::data_source_name, &PublishRecord::data_source_url,
                       &PublishRecord::draft_url, &PublishRecord::account, &PublishRecord::status,
                       &PublishRecord::publish_time);
}

// batch_id reads as an empty string in rows older than that column, from the default set in
// add_regression_batch_id.
Result<RegressionTask> RegressionTask::from_row(const SQLite::Statement& row) {
    return read_record(row, RegressionTask{}, &RegressionTask::id, &RegressionTask::task_id,
                       &RegressionTask::batch_id, &RegressionTask::stage,
                       &RegressionTask::stage_type, &RegressionTask::status,
                       &RegressionTask::result, &RegressionTask::error_msg,
                       &RegressionTask::created_at, &RegressionTask::updated_at);
}

std::string RegressionTask::serialize() const {
    return strict_json::write(*this);
}

} // namespace db
