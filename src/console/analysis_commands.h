#pragma once

#include "core/command_result.h"
#include "storage/db_manager.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// The commands around stored site analyses: list, reopen and delete a task, set a suggestion's
// status, name the database file, and the competitor sample. Each locks the database for its
// own statements only.
namespace webview {

// The 50 newest tasks without their status.
CommandResult get_task_list(db::DbManager& database);
// {"keywords", "page_reports", "suggestions", "task_id"} of the task `taskId`.
CommandResult get_task_report(const nlohmann::json& args, db::DbManager& database);
// Removes the task `taskId` with all its rows.
CommandResult delete_task(const nlohmann::json& args, db::DbManager& database);
// Sets `status` ("pending" when absent) on the suggestion `suggestionId`.
CommandResult update_suggestion_status(const nlohmann::json& args, db::DbManager& database);
// {"path":"seo_analysis.db"}.
CommandResult get_db_path();

// The host of a site address: its leading "https://" and "http://" removed, cut at the first
// "/" that follows.
std::string site_host(std::string_view site_url);
// The competitor sample for the host of `siteUrl`.
CommandResult analyze_competitors(const nlohmann::json& args);

} // namespace webview
