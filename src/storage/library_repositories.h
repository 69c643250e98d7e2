#pragma once

#include "core/error.h"
#include "storage/connection.h"
#include "storage/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The web console's libraries: promotion keywords, the global data sources and the content
// library with its publishing records. Each function takes the locked connection; failures
// are `AppError::Db`.
namespace db {

// A promo_keywords row. The three numbers must be non-NULL numbers to be read.
struct PromoKeyword {
    int64_t id = 0;
    std::string keyword;
    std::optional<std::string> competition_level;
    int64_t competition_pages = 0;
    std::optional<std::string> competition_text;
    std::optional<std::string> search_volume_range;
    int64_t search_volume_star = 0;
    double overall_score = 0;
    std::optional<std::string> longtail_json;
    std::string created_at;

    static Result<PromoKeyword> from_row(const SQLite::Statement& row);
};

// What a keyword save writes.
struct PromoKeywordValues {
    std::string keyword;
    std::string competition_level;
    int64_t competition_pages = 0;
    std::string competition_text;
    std::string search_volume_range;
    int64_t search_volume_star = 0;
    double overall_score = 0;
    std::string longtail_json;
};

// What a content save writes.
struct ContentValues {
    std::string title;
    std::string category;
    int64_t word_count = 0;
    std::string content;
    std::string summary;
};

namespace repositories {

// --- promo_keywords ---

// Inserts the keyword, or replaces the analysis of the row holding it (id and created_at stay).
VoidResult upsert_promo_keyword(Connection& connection, const PromoKeywordValues& values);
// Newest first.
Result<std::vector<PromoKeyword>> list_promo_keywords(Connection& connection);
VoidResult delete_promo_keyword(Connection& connection, int64_t id);

// --- all_dataori_info ---

// Every data source by id ascending.
Result<std::vector<DataSource>> list_data_sources(Connection& connection);
// Removes the one row with this id; a missing id is no error.
VoidResult delete_data_source(Connection& connection, int64_t id);

// Sets the login page of the library rows of this site; returns the number of rows changed.
Result<int64_t> set_data_source_login_url(Connection& connection, const std::string& site,
                                          const std::string& login_url);

// --- opt_task_dataori ---

// Removes the one row with this id; a missing id is no error. Library rows stay.
VoidResult delete_task_data_source(Connection& connection, int64_t id);
// Sets the login page of every task's rows of this address; returns the number changed.
Result<int64_t> set_task_data_source_login_url(Connection& connection, const std::string& url,
                                               const std::string& login_url);

// --- publish_contents ---

// Newest first; the task's contents only when `task_id` is given.
Result<std::vector<PublishContent>> list_contents(Connection& connection,
                                                  std::optional<int64_t> task_id);
Result<std::optional<PublishContent>> get_content(Connection& connection, int64_t id);
// Returns the new row's id.
Result<int64_t> insert_content(Connection& connection, int64_t task_id, const std::string& keyword,
                               const ContentValues& values);
// Rewrites title, category, word count, content and summary (task and keyword stay); returns
// the number of rows changed (0 when no row has the id).
Result<int64_t> update_content(Connection& connection, int64_t id, const ContentValues& values);
// The content's publishing records go with it.
VoidResult delete_content(Connection& connection, int64_t id);

// --- publish_records ---

Result<bool> publish_record_exists(Connection& connection, int64_t content_id,
                                   int64_t data_source_id);
// A "pending" record with an empty account for one task data source of the content.
VoidResult insert_publish_record(Connection& connection, int64_t content_id,
                                 const TaskDataSource& source);

} // namespace repositories
} // namespace db
