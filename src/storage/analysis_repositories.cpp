#include "storage/analysis_repositories.h"

#include "storage/statements.h"

namespace db {

using statements::read_record;

Result<PageAnalysisRow> PageAnalysisRow::from_row(const SQLite::Statement& row) {
    using Row = PageAnalysisRow;
    return read_record(row, Row{}, &Row::id, &Row::task_id, &Row::page_path, &Row::page_title,
                       &Row::score, &Row::title_length, &Row::title_quality, &Row::meta_desc,
                       &Row::meta_desc_length, &Row::meta_desc_quality, &Row::h1_count,
                       &Row::h2_count, &Row::img_total, &Row::img_no_alt, &Row::has_viewport,
                       &Row::has_structured_data, &Row::word_count, &Row::internal_links,
                       &Row::external_links, &Row::issues_json, &Row::suggestions_json);
}

Result<KeywordRow> KeywordRow::from_row(const SQLite::Statement& row) {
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
using statements::select_all;
using statements::select_first;

Result<std::vector<AnalysisTask>> list_analysis_tasks(Connection& connection, int64_t limit,
                                                      int64_t offset) {
    return select_all<AnalysisTask>(
        connection,
        "SELECT id, input_dir, site_url, total_score, page_count, status, created_at "
        "FROM analysis_tasks ORDER BY created_at DESC LIMIT ?1 OFFSET ?2",
        limit, offset);
}

Result<std::optional<AnalysisTask>> get_analysis_task(Connection& connection, int64_t id) {
    return select_first<AnalysisTask>(
        connection,
        "SELECT id, input_dir, site_url, total_score, page_count, status, created_at "
        "FROM analysis_tasks WHERE id = ?1",
        id);
}

VoidResult delete_analysis_task(Connection& connection, int64_t id) {
    return execute(connection, "DELETE FROM analysis_tasks WHERE id = ?1", id);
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
    return select_all<OptimizationSuggestion>(
        connection,
        "SELECT id, task_id, priority, category, suggestion, page_path, status "
        "FROM optimization_suggestions WHERE task_id = ?1 "
        "ORDER BY CASE priority WHEN '高' THEN 0 WHEN '中' THEN 1 WHEN '低' THEN 2 END",
        task_id);
}

VoidResult update_suggestion_status(Connection& connection, int64_t id, const std::string& status) {
    return execute(connection, "UPDATE optimization_suggestions SET status = ?1 WHERE id = ?2",
                   status, id);
}

} // namespace repositories
} // namespace db
