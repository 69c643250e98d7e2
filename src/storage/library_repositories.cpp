/*
 * Reads and writes the console's library tables, each function running one SQL statement through a
 * helper from storage/statements.h. The reads name their columns because records are filled by
 * column position, so a SELECT list and its from_row have to change together. Arguments after the
 * SQL text match the numbered placeholders, ?1 being the first. No function opens a transaction,
 * so a caller that checks first and writes afterwards runs two separate statements.
 */
#include "storage/library_repositories.h"

#include "storage/statements.h"

namespace db {

using statements::read_record;

// Column 0 goes to id and so on up to created_at in column 9, as list_promo_keywords selects them.
// Swapping two neighbouring text columns on one side alone would still read without an error.
Result<PromoKeyword> PromoKeyword::from_row(const SQLite::Statement& row) {
    return read_record(row, PromoKeyword{}, &PromoKeyword::id, &PromoKeyword::keyword,
                       &PromoKeyword::competition_level, &PromoKeyword::competition_pages,
                       &PromoKeyword::competition_text, &PromoKeyword::search_volume_range,
                       &PromoKeyword::search_volume_star, &PromoKeyword::overall_score,
                       &PromoKeyword::longtail_json, &PromoKeyword::created_at);
}

namespace repositories {

using statements::execute;
using statements::execute_counted;
using statements::insert;
using statements::select_all;
using statements::select_first;

namespace {

// Shared start of the content queries, in the order PublishContent::from_row reads. The trailing
// space keeps the table name apart from the WHERE or ORDER BY appended to it.
constexpr const char* content_columns =
    "SELECT id, task_id, title, category, word_count, content, keyword, summary, created_at "
    "FROM publish_contents ";

} // namespace

// The conflict clause needs a unique constraint on keyword, or SQLite rejects the statement. In
// the update part, excluded is the row that could not be inserted, so saving a known keyword again
// overwrites its seven analysis columns; created_at stays, and with it the row's place in the
// list.
VoidResult upsert_promo_keyword(Connection& connection, const PromoKeywordValues& values) {
    return execute(connection,
                   "INSERT INTO promo_keywords (keyword, competition_level, competition_pages, "
                   "competition_text, search_volume_range, search_volume_star, overall_score, "
                   "longtail_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                   "ON CONFLICT(keyword) DO UPDATE SET "
                   "competition_level = excluded.competition_level, "
                   "competition_pages = excluded.competition_pages, "
                   "competition_text = excluded.competition_text, "
                   "search_volume_range = excluded.search_volume_range, "
                   "search_volume_star = excluded.search_volume_star, "
                   "overall_score = excluded.overall_score, "
                   "longtail_json = excluded.longtail_json",
                   values.keyword, values.competition_level, values.competition_pages,
                   values.competition_text, values.search_volume_range, values.search_volume_star,
                   values.overall_score, values.longtail_json);
}

Result<std::vector<PromoKeyword>> list_promo_keywords(Connection& connection) {
    return select_all<PromoKeyword>(
        connection, "SELECT id, keyword, competition_level, competition_pages, competition_text, "
                    "search_volume_range, search_volume_star, overall_score, longtail_json, "
                    "created_at FROM promo_keywords ORDER BY created_at DESC");
}

VoidResult delete_promo_keyword(Connection& connection, int64_t id) {
    return execute(connection, "DELETE FROM promo_keywords WHERE id = ?1", id);
}

Result<std::vector<DataSource>> list_data_sources(Connection& connection) {
    return select_all<DataSource>(connection,
                                  "SELECT id, name, site, login_url, pub_url, created_at "
                                  "FROM all_dataori_info ORDER BY id ASC");
}

VoidResult delete_data_source(Connection& connection, int64_t id) {
    return execute(connection, "DELETE FROM all_dataori_info WHERE id = ?1", id);
}

Result<std::vector<PublishContent>> list_contents(Connection& connection,
                                                  std::optional<int64_t> task_id) {
    // Only an absent task_id lists the contents of every task. 0 is a real filter: it finds rows
    // stored with task_id 0, the default the migration gives to older rows.
    if (task_id) {
        return select_all<PublishContent>(
            connection,
            (std::string(content_columns) + "WHERE task_id = ?1 ORDER BY created_at DESC").c_str(),
            *task_id);
    }
    return select_all<PublishContent>(
        connection, (std::string(content_columns) + "ORDER BY created_at DESC").c_str());
}

Result<std::optional<PublishContent>> get_content(Connection& connection, int64_t id) {
    return select_first<PublishContent>(
        connection, (std::string(content_columns) + "WHERE id = ?1").c_str(), id);
}

// keyword comes from its own parameter, not from values, and is bound as ?6, between content and
// summary.
Result<int64_t> insert_content(Connection& connection, int64_t task_id, const std::string& keyword,
                               const ContentValues& values) {
    return insert(connection,
                  "INSERT INTO publish_contents (task_id, title, category, word_count, content, "
                  "keyword, summary) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                  task_id, values.title, values.category, values.word_count, values.content,
                  keyword, values.summary);
}

// SQLite counts a matched row as changed even when the new values equal the old, so saving an
// unedited content yields 1, and 0 means that no row has the id.
Result<int64_t> update_content(Connection& connection, int64_t id, const ContentValues& values) {
    return execute_counted(connection,
                           "UPDATE publish_contents SET title=?1, category=?2, word_count=?3, "
                           "content=?4, summary=?5 WHERE id=?6",
                           values.title, values.category, values.word_count, values.content,
                           values.summary, id);
}

VoidResult delete_content(Connection& connection, int64_t id) {
    return execute(connection, "DELETE FROM publish_contents WHERE id = ?1", id);
}

// data_source_id is the id of an opt_task_dataori row, since insert_publish_record stores
// TaskDataSource::id there; an id from all_dataori_info could match the wrong source.
Result<bool> publish_record_exists(Connection& connection, int64_t content_id,
                                   int64_t data_source_id) {
    auto count = statements::select_count(
        connection,
        "SELECT COUNT(*) FROM publish_records WHERE content_id = ?1 AND data_source_id = ?2",
        content_id, data_source_id);
    if (!count) {
        return fail(count.error());
    }
    return *count > 0;
}

// source.name fills both platform_name and data_source_name. Name and URL are copies, so later
// edits of the task's data source do not change the record.
VoidResult insert_publish_record(Connection& connection, int64_t content_id,
                                 const TaskDataSource& source) {
    return execute(connection,
                   "INSERT INTO publish_records (content_id, platform_name, data_source_id, "
                   "data_source_name, data_source_url, account, status) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, '', 'pending')",
                   content_id, source.name, source.id, source.name, source.url);
}

// login_url is bound first because SET uses ?1, the reverse of the parameter order. Both are
// strings, so a swap would compile.
Result<int64_t> set_data_source_login_url(Connection& connection, const std::string& site,
                                          const std::string& login_url) {
    return execute_counted(connection, "UPDATE all_dataori_info SET login_url = ?1 WHERE site = ?2",
                           login_url, site);
}

VoidResult delete_task_data_source(Connection& connection, int64_t id) {
    return execute(connection, "DELETE FROM opt_task_dataori WHERE id = ?1", id);
}

Result<int64_t> set_task_data_source_login_url(Connection& connection, const std::string& url,
                                               const std::string& login_url) {
    return execute_counted(connection, "UPDATE opt_task_dataori SET login_url = ?1 WHERE url = ?2",
                           login_url, url);
}

} // namespace repositories
} // namespace db
