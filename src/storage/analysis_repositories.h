#pragma once

#include "core/error.h"
#include "storage/connection.h"
#include "storage/records.h"

#include <cstdint>
#include <optional>
#include <string>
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

namespace repositories {

// Tasks by created_at descending (ties in the database's order), `limit` from `offset`.
Result<std::vector<AnalysisTask>> list_analysis_tasks(Connection& connection, int64_t limit,
                                                      int64_t offset);
Result<std::optional<AnalysisTask>> get_analysis_task(Connection& connection, int64_t id);
// The task's page, keyword, competitor and suggestion rows go with it (cascading keys).
VoidResult delete_analysis_task(Connection& connection, int64_t id);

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
