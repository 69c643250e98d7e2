/*
 * Turns stored site analyses into JSON replies and hands deletions and status changes to the
 * storage layer. The two reads fetch their rows under the lock, release it, and only then build
 * the reply. A storage error becomes a failure whose message starts with the step that failed.
 * Small helpers turn one row into one JSON object, so the shape of a report is decided there. Host
 * extraction and the competitor sample need no database.
 */
#include "console/analysis_commands.h"

#include "analysis/seo_analyzer.h"
#include "core/command_args.h"
#include "storage/analysis_repositories.h"
#include "storage/short_transactions.h"

#include <expected>

namespace webview {
namespace {

constexpr int64_t task_list_size = 50;

using nlohmann::json;

// The stored issue list: a NULL column is the empty list, text that does not parse is null.
json stored_issues(const std::optional<std::string>& issues_json) {
    if (!issues_json) {
        return json::array();
    }
    // The false argument turns exceptions off, so malformed text yields a discarded value instead
    // of throwing. Valid JSON passes through whatever its type, so the result need not be an
    // array.
    json issues = json::parse(*issues_json, nullptr, false);
    return issues.is_discarded() ? json(nullptr) : issues;
}

// Groups flat columns under headings and images, and turns integer flags into booleans: a
// has_viewport of 1 becomes true, 0 false.
json page_report(const db::PageAnalysisRow& page) {
    return {{"page_path", page.page_path},
            {"page_title", page.page_title ? json(*page.page_title) : json(nullptr)},
            {"score", page.score},
            {"headings", {{"h1_count", page.h1_count}, {"h2_count", page.h2_count}}},
            {"images", {{"total", page.img_total}, {"no_alt", page.img_no_alt}}},
            {"has_viewport", page.has_viewport != 0},
            {"has_structured_data", page.has_structured_data != 0},
            {"word_count", page.word_count},
            {"issues", stored_issues(page.issues_json)}};
}

json keyword_row(const db::KeywordRow& row) {
    return {{"id", row.id},
            {"task_id", row.task_id},
            {"page_path", row.page_path},
            {"keyword", row.keyword},
            {"frequency", row.frequency},
            {"density", row.density},
            {"in_title", row.in_title != 0},
            {"in_h1", row.in_h1 != 0},
            {"in_meta_desc", row.in_meta_desc != 0}};
}

json suggestion_row(const db::OptimizationSuggestion& row) {
    return {{"id", row.id},
            {"task_id", row.task_id},
            {"priority", row.priority},
            {"category", row.category},
            {"suggestion", row.suggestion},
            {"page_path", row.page_path ? json(*row.page_path) : json(nullptr)},
            {"status", row.status}};
}

} // namespace

CommandResult get_task_list(db::DbManager& database) {
    // The lambda bounds the guard's life: the lock goes when it returns, before any JSON is built.
    auto tasks = [&] {
        auto guard = database.lock();
        return db::repositories::list_analysis_tasks(guard.connection(), task_list_size, 0);
    }();
    if (!tasks) {
        return CommandResult::failure("获取列表失败: ", tasks.error());
    }
    // ordered_json keeps keys in the order written, id first; plain json would sort them and put
    // created_at first. Starting from an array makes an empty list reply [] and not null.
    auto reply = nlohmann::ordered_json::array();
    for (const db::AnalysisTask& task : *tasks) {
        reply.push_back({{"id", task.id},
                         {"input_dir", task.input_dir},
                         {"site_url", task.site_url},
                         {"total_score", task.total_score},
                         {"page_count", task.page_count},
                         {"created_at", task.created_at}});
    }
    return CommandResult::from_json(reply);
}

namespace {

// A task's stored rows, read under one lock.
struct StoredReport {
    std::vector<db::PageAnalysisRow> pages;
    std::vector<db::KeywordRow> keywords;
    std::vector<db::OptimizationSuggestion> suggestions;
};

// Stops at the first step that fails and returns a finished CommandResult as the error, so the
// caller can pass it on unchanged.
std::expected<StoredReport, CommandResult> read_report(db::DbManager& database, int64_t task_id) {
    auto guard = database.lock();
    auto& connection = guard.connection();
    auto task = db::repositories::get_analysis_task(connection, task_id);
    if (!task) {
        return std::unexpected(CommandResult::failure("获取任务失败: ", task.error()));
    }
    // The test before caught a failed query; this one catches a query that worked but found no
    // task. Without it an unknown id could come back as a report with empty lists.
    if (!*task) {
        return std::unexpected(CommandResult::failure("任务不存在"));
    }
    auto pages = db::repositories::list_page_analysis(connection, task_id);
    if (!pages) {
        return std::unexpected(CommandResult::failure("获取页面分析失败: ", pages.error()));
    }
    auto keywords = db::repositories::list_keyword_rows(connection, task_id);
    if (!keywords) {
        return std::unexpected(CommandResult::failure("获取关键词失败: ", keywords.error()));
    }
    auto suggestions = db::repositories::list_suggestions(connection, task_id);
    if (!suggestions) {
        return std::unexpected(CommandResult::failure("获取建议失败: ", suggestions.error()));
    }
    return StoredReport{std::move(*pages), std::move(*keywords), std::move(*suggestions)};
}

} // namespace

CommandResult get_task_report(const nlohmann::json& args, db::DbManager& database) {
    const int64_t task_id = command_args::integer_or(args, "taskId");
    // The reply is built after the lock is released: a large site's report takes a while.
    const auto stored = read_report(database, task_id);
    if (!stored) {
        return stored.error();
    }
    // Each list starts as an empty array, so a task without keywords still replies with [] under
    // that key.
    json reply = {{"task_id", task_id},
                  {"page_reports", json::array()},
                  {"keywords", json::array()},
                  {"suggestions", json::array()}};
    for (const auto& page : stored->pages) {
        reply["page_reports"].push_back(page_report(page));
    }
    for (const auto& row : stored->keywords) {
        reply["keywords"].push_back(keyword_row(row));
    }
    for (const auto& row : stored->suggestions) {
        reply["suggestions"].push_back(suggestion_row(row));
    }
    return CommandResult::from_json(reply);
}

// No guard is taken here: the storage call receives the manager itself, not a connection, and a
// lock held across it would span the whole removal.
CommandResult delete_task(const nlohmann::json& args, db::DbManager& database) {
    const int64_t task_id = command_args::integer_or(args, "taskId");
    // A large task has hundreds of thousands of rows: they go in short transactions.
    if (auto deleted = db::remove_analysis_task(database, task_id); !deleted) {
        return CommandResult::failure("删除失败: ", deleted.error());
    }
    return CommandResult::empty();
}

CommandResult update_suggestion_status(const nlohmann::json& args, db::DbManager& database) {
    const int64_t id = command_args::integer_or(args, "suggestionId");
    // A status that is missing or not a string, such as 3 or null, becomes "pending"; an empty
    // string does not trigger the default.
    std::string status = command_args::value(args, "status").is_string()
                             ? command_args::text(args, "status")
                             : std::string("pending");
    auto guard = database.lock();
    if (auto updated = db::repositories::update_suggestion_status(guard.connection(), id, status);
        !updated) {
        return CommandResult::failure("更新失败: ", updated.error());
    }
    return CommandResult::empty();
}

CommandResult get_db_path() {
    return CommandResult::success(R"({"path":"seo_analysis.db"})");
}

std::string site_host(std::string_view site_url) {
    while (site_url.starts_with("https://")) {
        site_url.remove_prefix(8);
    }
    while (site_url.starts_with("http://")) {
        site_url.remove_prefix(7);
    }
    // With no "/" find gives npos and substr takes all that is left; an empty address gives an
    // empty host.
    return std::string(site_url.substr(0, site_url.find('/')));
}

CommandResult analyze_competitors(const nlohmann::json& args) {
    return CommandResult::success(
        seo_analyzer::competitors_reply(site_host(command_args::text(args, "siteUrl"))));
}

} // namespace webview
