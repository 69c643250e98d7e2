#pragma once

#include "core/error.h"
#include "storage/connection.h"
#include "storage/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The stored site analyses as the web console reopens them: tasks, their page rows, keyword
// rows and suggestions. Each function takes the locked connection; failures are `AppError::Db`.
namespace db {

// A page_analysis row, all 21 columns in table order.
struct PageAnalysisRow {
    int64_t id = 0;
    int64_t task_id = 0;
    std::string page_path;
    std::optional<std::string> page_title;
    double score = 0;
    std::optional<int64_t> title_length;
    std::optional<std::string> title_quality;
    std::optional<std::string> meta_desc;
    std::optional<int64_t> meta_desc_length;
    std::optional<std::string> meta_desc_quality;
    int64_t h1_count = 0;
    int64_t h2_count = 0;
    int64_t img_total = 0;
    int64_t img_no_alt = 0;
    int64_t has_viewport = 0;
    int64_t has_structured_data = 0;
    int64_t word_count = 0;
    int64_t internal_links = 0;
    int64_t external_links = 0;
    std::optional<std::string> issues_json;
    std::optional<std::string> suggestions_json;

    static Result<PageAnalysisRow> from_row(const SQLite::Statement& row);
};

// A keyword_analysis row; the three flags are the stored 0/1.
struct KeywordRow {
    int64_t id = 0;
    int64_t task_id = 0;
    std::string page_path;
    std::string keyword;
    int64_t frequency = 0;
    double density = 0;
    int64_t in_title = 0;
    int64_t in_h1 = 0;
    int64_t in_meta_desc = 0;

    static Result<KeywordRow> from_row(const SQLite::Statement& row);
};

// An optimization_suggestions row; page_path is absent for a site-wide suggestion.
struct OptimizationSuggestion {
    int64_t id = 0;
    int64_t task_id = 0;
    std::string priority;
    std::string category;
    std::string suggestion;
    std::optional<std::string> page_path;
    std::string status;

    static Result<OptimizationSuggestion> from_row(const SQLite::Statement& row);
};

// The status of a task whose rows are being written or removed over several transactions. No
// list or report shows such a task, so nobody sees one half written or half removed; a task
// left so by a run that never ended is removed when the database is next opened.
inline constexpr std::string_view hidden_task_status = "hidden";

namespace repositories {

// Tasks by created_at descending (ties in the database's order), `limit` from `offset`.
// Hidden tasks are left out of both.
Result<std::vector<AnalysisTask>> list_analysis_tasks(Connection& connection, int64_t limit,
                                                      int64_t offset);
Result<std::optional<AnalysisTask>> get_analysis_task(Connection& connection, int64_t id);

// A site analysis's task, hidden until its last rows are written; returns its id.
Result<int64_t> create_hidden_analysis_task(Connection& connection, const std::string& input_dir,
                                            const std::string& site_url);
// Hides the task while its rows are removed.
VoidResult hide_analysis_task(Connection& connection, int64_t id);
// Removes up to `rows` of the task's page, keyword, competitor and suggestion rows, or, once
// none is left, the task itself; true when the task is gone.
Result<bool> remove_analysis_task_slice(Connection& connection, int64_t id, int64_t rows);
// Removes every hidden task with its rows; returns how many tasks went.
Result<int64_t> remove_hidden_analysis_tasks(Connection& connection);

// The task's pages, best score first.
Result<std::vector<PageAnalysisRow>> list_page_analysis(Connection& connection, int64_t task_id);
// The task's keywords, most frequent first.
Result<std::vector<KeywordRow>> list_keyword_rows(Connection& connection, int64_t task_id);
// The task's suggestions by priority 高, 中, 低 (any other priority sorts before them).
Result<std::vector<OptimizationSuggestion>> list_suggestions(Connection& connection,
                                                             int64_t task_id);
VoidResult update_suggestion_status(Connection& connection, int64_t id, const std::string& status);

} // namespace repositories
} // namespace db
