#pragma once

#include "automation/ai_cdp.h"
#include "automation/develop_manager.h"
#include "core/error.h"

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

class ChromeBridge;

// One stage of the regression check: whether an AI chat service mentions the user's site for
// the task's keywords, asked through a chat site in Chrome or through the text service.
namespace regression_manager {

// The prompt of the Chrome path; its three "{}" are the trimmed keyword, the trimmed website
// and the stage's rank threshold. Every other brace is part of the text.
extern const std::string_view REGRESSION_PROMPT;

// "50", "10", "10", "3" for "web_complete_01" to "web_complete_04"; "50" for anything else.
std::string threshold_for_stage(std::string_view stage_type);

// Asks the chat site named by `ai_client` and returns the JSON value found in its answer as
// compact text (object members in ascending key order).
Result<std::string> detect_via_chrome(ChromeBridge& bridge, std::string_view stage_type,
                                      std::string_view keyword, std::string_view website,
                                      std::string_view ai_client, const AiSiteUrls& sites = {});

// Asks the text service (request kind = the stage type) and returns its answer body exactly
// as received when it is JSON of any kind; its "success" is the stage's pass flag and is not
// looked at here.
Result<std::string> detect_via_text_service(std::string_view stage_type, std::string_view keyword,
                                            std::string_view website, std::string_view ai_client,
                                            const develop_manager::TextServiceTarget& service);

// The JSON value of an AI answer: the whole answer, else a ```json fence, else the first
// object that balances, parses and has "success" or "content". The failure message quotes
// at most the answer's first 500 bytes.
std::expected<nlohmann::json, std::string> extract_json_answer(std::string_view answer);

} // namespace regression_manager
