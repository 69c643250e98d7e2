#pragma once

#include "core/command_result.h"
#include "settings/http_client.h"
#include "storage/db_manager.h"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Optimisation tasks, their data sources and their develop records: the commands behind the
// SEO page's home page and workbench.
namespace webview {

// --- optimisation tasks ---

// The app_config key that records that the sample tasks were written (or that the user had
// tasks of their own), so deleting every task does not bring the samples back.
inline constexpr const char* samples_written_key = "opt_tasks.samples_written";

// The offset of a page: 0 for a missing page or one below 2, else (page - 1) * page_size; a
// product that does not fit lies past every row.
int64_t page_offset(std::optional<int64_t> page, int64_t page_size);

CommandResult list_opt_tasks(const nlohmann::json& args, db::DbManager& database);
CommandResult get_opt_task(const nlohmann::json& args, db::DbManager& database);
CommandResult create_opt_task(const nlohmann::json& args, db::DbManager& database);
CommandResult update_opt_task(const nlohmann::json& args, db::DbManager& database);
CommandResult delete_opt_task(const nlohmann::json& args, db::DbManager& database);

// --- task data sources ---

// Where the two text-service commands send their request and how long each may take. The
// page's own address ("apiUrl") is never used: the token goes to the configured service only.
struct TaskServiceSettings {
    std::string endpoint;
    http_client::Limits search_limits{.connect = std::chrono::seconds(30),
                                      .total = std::chrono::seconds(30)};
    http_client::Limits login_limits{.connect = std::chrono::seconds(30),
                                     .total = std::chrono::seconds(15)};
};

// One "web_word_search" for the trimmed keyword. Blocks for the exchange; stores nothing.
CommandResult search_data_source(const nlohmann::json& args, const std::string& token,
                                 const TaskServiceSettings& settings);
// Asks the text service for a site's login page ("web_get_url_login") and stores it in the
// library and in every task's rows of that address. Blocks for the exchange.
CommandResult get_login_url(const nlohmann::json& args, const std::string& token,
                            const TaskServiceSettings& settings, db::DbManager& database);

CommandResult add_data_source(const nlohmann::json& args, db::DbManager& database);
CommandResult batch_add_data_sources(const nlohmann::json& args, db::DbManager& database);
CommandResult list_data_sources(const nlohmann::json& args, db::DbManager& database);
CommandResult delete_data_source(const nlohmann::json& args, db::DbManager& database);

// --- develop records ---

// One record per data source of the task; the task moves to step 5 at least.
CommandResult develop_init(const nlohmann::json& args, db::DbManager& database);
CommandResult develop_list(const nlohmann::json& args, db::DbManager& database);
CommandResult develop_delete(const nlohmann::json& args, db::DbManager& database);

} // namespace webview
