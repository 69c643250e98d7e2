#pragma once

#include "core/command_result.h"
#include "settings/config_manager.h"
#include "settings/http_client.h"
#include "storage/db_manager.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

// The keyword library and the AI chat sites of the keyword page.
namespace webview {

// Where keyword checks go and how long one may take. The page's own address ("apiUrl") is
// never used: the token goes to the configured text service only.
struct KeywordCheckSettings {
    std::string endpoint;
    http_client::Limits limits{.connect = std::chrono::seconds(15),
                               .total = std::chrono::seconds(15)};
};

// {"url": the text-service address}.
CommandResult get_api_url(const std::string& endpoint);

// Asks the text service about the trimmed `keyword` ("web_word_check") and answers the
// keyword analysis. Blocks for the exchange: run it off the UI thread. Stores nothing.
CommandResult check_keyword(const nlohmann::json& args, const std::string& token,
                            const KeywordCheckSettings& settings);

// The overall score of a keyword: level points (low 5, medium 2.5, high 1.25, else 0) plus
// the star rating, to one decimal.
double keyword_score(const std::string& level, int64_t stars);

CommandResult save_promo_keyword(const nlohmann::json& args, db::DbManager& database);
CommandResult list_promo_keywords(db::DbManager& database);
CommandResult delete_promo_keyword(const nlohmann::json& args, db::DbManager& database);

CommandResult get_ai_clients(const ConfigManager& config);
// Marks the named site as logged in (with the local time) or not; only config.ai_clients is
// written.
CommandResult save_ai_client_login(const nlohmann::json& args, const ConfigManager& config,
                                   db::DbManager& database);

} // namespace webview
