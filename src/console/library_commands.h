#pragma once

#include "core/command_result.h"
#include "storage/db_manager.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// The data-source library and the content library with its publishing records. Each command
// holds the database lock from its first statement to its last.
namespace webview {

// --- data sources ---

CommandResult list_accounts(db::DbManager& database);
// {"id": new id}; the name must not be empty.
CommandResult add_account(const nlohmann::json& args, db::DbManager& database);
// Removes the one entry `id`.
CommandResult delete_account(const nlohmann::json& args, db::DbManager& database);
// Adds `site_url` to the library and to task `task_id`'s data sources, each when missing.
CommandResult sync_site_to_data_sources(const nlohmann::json& args, db::DbManager& database);

// The display name of a site address: without its leading "https://", "http://" and "www."
// (each as often as it repeats there).
std::string site_display_name(std::string_view site_url);

// --- contents ---

CommandResult content_list(const nlohmann::json& args, db::DbManager& database);
CommandResult content_get(const nlohmann::json& args, db::DbManager& database);
// Inserts (id below 1) or updates the content; an update of no row fails with "内容不存在".
CommandResult content_save(const nlohmann::json& args, db::DbManager& database);
CommandResult content_delete(const nlohmann::json& args, db::DbManager& database);
// One "pending" publishing record per data source of the task that has none yet.
CommandResult content_init_sources(const nlohmann::json& args, db::DbManager& database);

// The stored summary of a content: its plain text (tags dropped, entities decoded, white space
// collapsed) up to 200 characters, else the first 200 characters of it and "...".
std::string content_summary(std::string_view content);

// A publishing platform whose editor page can be derived from a data-source address.
struct DraftUrlPlatform {
    std::array<std::string_view, 2> keys; // looked for in the lower-cased address; "" unused
    std::string_view editor_page;
};

// The platforms in the order they are tried.
extern const std::array<DraftUrlPlatform, 16> DRAFT_URL_PLATFORMS;

// The editor page of a record: the stored draft address when there is one, else the page of
// the first platform whose key the data-source address contains, else the address itself.
std::string derive_draft_url(std::string_view stored_draft_url, std::string_view data_source_url);

} // namespace webview
