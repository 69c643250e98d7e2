/*
 * Runs the SQL for analysis tasks and the page, keyword and suggestion rows under them. Reads hand
 * each result row to a record type's `from_row`, which pairs columns with members by position, so
 * a SELECT list and its member list must change together. A task's status doubles as its
 * visibility: it is created hidden, and it is hidden again before `remove_analysis_task_slice` is
 * called repeatedly to take its rows away in small portions.
 */
#include "storage/analysis_repositories.h"

#include "storage/statements.h"

#include <array>

namespace db {

using statements::read_record;

Result<PageAnalysisRow> PageAnalysisRow::from_row(const SQLite::Statement& row) {
    using Row = PageAnalysisRow;
    // Same order as the SELECT in `list_page_analysis`. Swapping two neighbours of one type, such
    // as h1_count and h2_count, would raise no type error and just exchange their values.
    return read_record(row, Row{}, &Row::id, &Row::task_id, &Row::page_path, &Row::page_title,
                       &Row::score, &Row::title_length, &Row::title_quality, &Row::meta_desc,
                       &Row::meta_desc_length, &Row::meta_desc_quality, &Row::h1_count,
                       &Row::h2_count, &Row::img_total, &Row::img_no_alt, &Row::has_viewport,
                       &Row::has_structured_data, &Row::word_count, &Row::internal_links,
                       &Row::external_links, &Row::issues_json, &Row::suggestions_json);
}

Result<KeywordRow> KeywordRow::from_row(const SQLite::Statement& row) {
    // Follows the SELECT in `list_keyword_rows`, where the three flags come last.
    return read_record(row, KeywordRow{}, &KeywordRow::id, &KeywordRow::task_id,
                       &KeywordRow::page_path, &KeywordRow::keyword, &KeywordRow::frequency,
                       &KeywordRow::density, &KeywordRow::in_title, &KeywordRow::in_h1,
                       &KeywordRow::in_meta_desc);
}

Result<OptimizationSuggestion> OptimizationSuggestion::from_row(const SQLite::Statement& row) {
    using Row = OptimizationSuggestion;
    return read_record(row, Row{}, &Row::id, &Row::task_id, &Row::priority, &Row::category,
                       &Row::suggestion, &Row::page_path, &Row::status);
}

namespace repositories {

using statements::execute;
using statements::execute_counted;
using statements::insert;
using statements::select_all;
using statements::select_first;

namespace {

// A `std::string` copy of the constant, made once so that it can be bound as a statement
// parameter.
const std::string hidden(hidden_task_status);

// The tables whose rows belong to an analysis task, each with the statement that removes a
// slice of a task's rows from it.
constexpr std::array<const char*, 4> task_row_slices = {
    "DELETE FROM keyword_analysis WHERE rowid IN "
    "(SELECT rowid FROM keyword_analysis WHERE task_id = ?1 LIMIT ?2)",
    "DELETE FROM page_analysis WHERE rowid IN "
    "(SELECT rowid FROM page_analysis WHERE task_id = ?1 LIMIT ?2)",
    "DELETE FROM optimization_suggestions WHERE rowid IN "
    "(SELECT rowid FROM optimization_suggestions WHERE task_id = ?1 LIMIT ?2)",
    "DELETE FROM competitor_analysis WHERE rowid IN "
    "(SELECT rowid FROM competitor_analysis WHERE task_id = ?1 LIMIT ?2)",
};

} // namespace

Result<std::vector<AnalysisTask>> list_analysis_tasks(Connection& connection, int64_t limit,
                                                      int64_t offset) {
    // The status filter applies before LIMIT and OFFSET, so hidden tasks use up no places: with A
    // (hidden), B and C newest first, limit 1 and offset 1 give C.
    return select_all<AnalysisTask>(
        connection,
        "SELECT id, input_dir, site_url, total_score, page_count, status, created_at "
        "FROM analysis_tasks WHERE status <> ?3 ORDER BY created_at DESC LIMIT ?1 OFFSET ?2",
        limit, offset, hidden);
}

Result<std::optional<AnalysisTask>> get_analysis_task(Connection& connection, int64_t id) {
    // A hidden task matches no row, so callers cannot tell it from an unknown id.
    return select_first<AnalysisTask>(
        connection,
        "SELECT id, input_dir, site_url, total_score, page_count, status, created_at "
        "FROM analysis_tasks WHERE id = ?1 AND status <> ?2",
        id, hidden);
}

Result<int64_t> create_hidden_analysis_task(Connection& connection, const std::string& input_dir,
                                            const std::string& site_url) {
    // Columns not named here, such as created_at, take their table defaults.
    return insert(connection,
                  "INSERT INTO analysis_tasks (input_dir, site_url, status) VALUES (?1, ?2, ?3)",
                  input_dir, site_url, hidden);
}

VoidResult hide_analysis_task(Connection& connection, int64_t id) {
    // The status test makes a repeated call change nothing. An id that matches no row is not an
    // error either.
    return execute(connection,
                   "UPDATE analysis_tasks SET status = ?2 WHERE id = ?1 AND status <> ?2", id,
                   hidden);
}

// Call it until it returns true. With 250 keyword rows, no other rows and `rows` = 100, the calls
// remove 100, 100 and 50 and return false; the fourth removes the task and returns true. `rows`
// must be positive: LIMIT 0 deletes nothing, which would look like empty tables.
Result<bool> remove_analysis_task_slice(Connection& connection, int64_t id, int64_t rows) {
    for (const char* slice : task_row_slices) {
        auto removed = execute_counted(connection, slice, id, rows);
        if (!removed) {
            return fail(removed.error());
        }
        // Stops at the first table that lost rows, even if fewer than `rows`, so one call never
        // deletes more than its portion.
        if (*removed > 0) {
            return false;
        }
    }
    // Reached only after all four tables reported zero rows for this task.
    if (auto removed = execute(connection, "DELETE FROM analysis_tasks WHERE id = ?1", id);
        !removed) {
        return fail(removed.error());
    }
    return true;
}

Result<int64_t> remove_hidden_analysis_tasks(Connection& connection) {
    // Names only analysis_tasks; removing the dependent rows relies on foreign keys, which
    // `DbManager::open` switches on beforehand.
    return execute_counted(connection, "DELETE FROM analysis_tasks WHERE status = ?1", hidden);
}

Result<std::vector<PageAnalysisRow>> list_page_analysis(Connection& connection, int64_t task_id) {
    return select_all<PageAnalysisRow>(
        connection,
        "SELECT id, task_id, page_path, page_title, score, title_length, title_quality, "
        "meta_desc, meta_desc_length, meta_desc_quality, h1_count, h2_count, img_total, "
        "img_no_alt, has_viewport, has_structured_data, word_count, internal_links, "
        "external_links, issues_json, suggestions_json "
        "FROM page_analysis WHERE task_id = ?1 ORDER BY score DESC",
        task_id);
}

Result<std::vector<KeywordRow>> list_keyword_rows(Connection& connection, int64_t task_id) {
    return select_all<KeywordRow>(
        connection,
        "SELECT id, task_id, page_path, keyword, frequency, density, in_title, in_h1, "
        "in_meta_desc FROM keyword_analysis WHERE task_id = ?1 ORDER BY frequency DESC",
        task_id);
}

Result<std::vector<OptimizationSuggestion>> list_suggestions(Connection& connection,
                                                             int64_t task_id) {
    // The CASE turns priorities into ranks because plain text order would give 中, 低, 高. Without an
    // ELSE an unknown priority becomes NULL, which SQLite sorts before 0.
    return select_all<OptimizationSuggestion>(
        connection,
        "SELECT id, task_id, priority, category, suggestion, page_path, status "
        "FROM optimization_suggestions WHERE task_id = ?1 "
        "ORDER BY CASE priority WHEN '高' THEN 0 WHEN '中' THEN 1 WHEN '低' THEN 2 END",
        task_id);
}

VoidResult update_suggestion_status(Connection& connection, int64_t id, const std::string& status) {
    // Here ?1 is the status and ?2 the id, the reverse of the parameter order above. The text is
    // stored unchecked.
    return execute(connection, "UPDATE optimization_suggestions SET status = ?1 WHERE id = ?2",
                   status, id);
}

} // namespace repositories
} // namespace db
