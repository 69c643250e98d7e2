/*
 * Answers page commands about promotion keywords and AI clients: it rates a keyword through the
 * text service, stores, lists and deletes keyword rows, and reads or changes the clients' login
 * state. Checking a keyword stores nothing; saving is a separate call that takes the figures from
 * its own arguments. Database work runs under a guard from `database.lock()`, which must live as
 * long as its connection is used. Failures come back as results with a message, and replies use
 * ordered_json so that keys keep the order written here.
 */
#include "console/keyword_commands.h"

#include "console/name_limits.h"
#include "console/text_service_reply.h"

#include "analysis/unicode_text.h"
#include "automation/ai_cdp.h"
#include "automation/text_service.h"
#include "core/command_args.h"
#include "core/strict_json.h"
#include "storage/api_records.h"
#include "storage/library_repositories.h"
#include "storage/repositories.h"

#include <cmath>
#include <ctime>
#include <fmt/chrono.h>

namespace webview {
namespace {

using nlohmann::ordered_json;

// An absent text becomes JSON null rather than "", so the key stays in the reply and the page can
// tell the two apart.
ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

// Uses the time zone of this machine, and the text carries no offset.
std::string local_time_text() {
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(std::time(nullptr)));
}

} // namespace

CommandResult get_api_url(const std::string& endpoint) {
    return CommandResult::from_json(ordered_json{{"url", endpoint}});
}

// Adds up to 5 points for low competition to one point per star and rounds to one decimal.
// "medium" with 3 stars gives 2.5 + 3 = 5.5; "high" with 4 gives 5.25, which std::round takes up
// to 5.3; "low" with 5 gives 10. Any other level, such as "unknown", adds nothing, and the stars
// are not clamped.
double keyword_score(const std::string& level, int64_t stars) {
    double points = 0.0;
    if (level == "low") {
        points = 5.0;
    } else if (level == "medium") {
        points = 2.5;
    } else if (level == "high") {
        points = 1.25;
    }
    // The cast comes first to keep the division in floating point; in integers, 3 / 5 would be 0
    // and the stars would be lost.
    const double star_points = static_cast<double>(stars) / 5.0 * 5.0;
    return std::round((points + star_points) * 10.0) / 10.0;
}

CommandResult check_keyword(const nlohmann::json& args, const std::string& token,
                            const KeywordCheckSettings& settings) {
    // Trimmed before the checks, so a keyword of blanks counts as empty and the length limit
    // applies to the text that is really sent.
    const std::string keyword(unicode_text::trim(command_args::text(args, "keyword")));
    if (keyword.empty()) {
        return CommandResult::failure("关键词不能为空");
    }
    if (auto refused = name_too_long(keyword, "关键词")) {
        return *refused;
    }
    const std::string channel = ai_cdp::model_id_for_client(command_args::text(args, "ai_client"));
    auto reply = service_content<ApiKeywordResponse>(
        text_service::exchange(settings.endpoint, channel, "web_word_check", {{"keyword", keyword}},
                               token, settings.limits));
    if (!reply) {
        return reply.error();
    }
    const ApiKeywordContent& content = *reply;
    // A missing block is replaced by an empty one, so the defaults below cover both a missing
    // block and a missing field. With neither block, the reply says "unknown", 0 pages, "0-0", 0
    // stars and a score of 0.
    const ApiCompetition competition = content.competition.value_or(ApiCompetition{});
    const ApiSearchVolume volume = content.search_volume.value_or(ApiSearchVolume{});
    const std::string level = competition.level.value_or("unknown");
    const int64_t stars = volume.start.value_or(0);
    auto suggestions = ordered_json::array();
    // Suggestions keep the service's order, and one without a term or an advantage is kept with
    // null in its place.
    for (const ApiLongtailSuggestion& suggestion : content.longtail_suggestions) {
        suggestions.push_back({{"advantage", text_or_null(suggestion.advantage)},
                               {"term", text_or_null(suggestion.term)}});
    }
    // `content.keyword` is the keyword as the service returned it; the trimmed input stands in
    // when it is absent.
    return CommandResult::from_json(
        ordered_json{{"keyword", content.keyword.value_or(keyword)},
                     {"competition_level", level},
                     {"competition_pages", competition.page_count.value_or(0)},
                     {"competition_text", competition.page_count_text.value_or("")},
                     {"search_volume_range", volume.range.value_or("0-0")},
                     {"search_volume_star", stars},
                     {"overall_score", keyword_score(level, stars)},
                     {"longtail_suggestions", std::move(suggestions)}});
}

CommandResult save_promo_keyword(const nlohmann::json& args, db::DbManager& database) {
    // The fallback applies when the value is not a string, which includes a missing key; an empty
    // string that was sent is kept as it is.
    const auto text_or = [&](std::string_view key, std::string fallback) {
        return command_args::value(args, key).is_string() ? command_args::text(args, key)
                                                          : std::move(fallback);
    };
    // The score is stored as the caller sent it and is not worked out again with keyword_score.
    db::PromoKeywordValues values{
        .keyword = command_args::text(args, "keyword"),
        .competition_level = text_or("competition_level", "unknown"),
        .competition_pages = command_args::integer_or(args, "competition_pages"),
        .competition_text = command_args::text(args, "competition_text"),
        .search_volume_range = text_or("search_volume_range", "0-0"),
        .search_volume_star = command_args::integer_or(args, "search_volume_star"),
        .overall_score = command_args::number(args, "overall_score").value_or(0.0),
        // The value as sent, as JSON text: the page sends the list already as JSON text, so
        // the column holds a string literal; a missing value is stored as "null".
        .longtail_json = command_args::value(args, "longtail_suggestions")
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
    };
    // Refused before the lock is taken, so an overlong keyword does not touch the database.
    if (auto refused = name_too_long(values.keyword, "关键词")) {
        return *refused;
    }
    auto guard = database.lock();
    if (auto saved = db::repositories::upsert_promo_keyword(guard.connection(), values); !saved) {
        return CommandResult::failure("保存关键词失败: ", saved.error());
    }
    return CommandResult::empty();
}

CommandResult list_promo_keywords(db::DbManager& database) {
    // The guard ends with this lambda, so parsing the rows and building the reply do not hold up
    // other users of the database.
    auto rows = [&] {
        auto guard = database.lock();
        return db::repositories::list_promo_keywords(guard.connection());
    }();
    if (!rows) {
        return CommandResult::failure("查询关键词失败: ", rows.error());
    }
    auto reply = ordered_json::array();
    for (const db::PromoKeyword& row : *rows) {
        // A NULL column reads as an empty list. Since save_promo_keyword writes a string literal
        // when it was sent text, parsing yields that same string again, not an array; a stored
        // "null" comes back as null. The `false` argument makes bad JSON a discarded value instead
        // of a throw.
        ordered_json longtail =
            ordered_json::parse(row.longtail_json.value_or("[]"), nullptr, false);
        // A discarded value is no valid JSON to send, so null takes its place and one damaged row
        // does not spoil the whole list.
        if (longtail.is_discarded()) {
            longtail = nullptr;
        }
        reply.push_back({{"id", row.id},
                         {"keyword", row.keyword},
                         {"competition_level", text_or_null(row.competition_level)},
                         {"competition_pages", row.competition_pages},
                         {"competition_text", text_or_null(row.competition_text)},
                         {"search_volume_range", text_or_null(row.search_volume_range)},
                         {"search_volume_star", row.search_volume_star},
                         {"overall_score", row.overall_score},
                         {"longtail_suggestions", std::move(longtail)},
                         {"created_at", row.created_at}});
    }
    return CommandResult::from_json(reply);
}

CommandResult delete_promo_keyword(const nlohmann::json& args, db::DbManager& database) {
    const int64_t id = command_args::integer_or(args, "id");
    auto guard = database.lock();
    // Only an error from the repository is answered as a failure; the command does not check for
    // itself whether a row had this id.
    if (auto deleted = db::repositories::delete_promo_keyword(guard.connection(), id); !deleted) {
        return CommandResult::failure("删除失败: ", deleted.error());
    }
    return CommandResult::empty();
}

CommandResult get_ai_clients(const ConfigManager& config) {
    // The clients are already JSON text here, the same form that save_ai_client_login stores, so
    // they are not encoded again.
    return CommandResult::success(config_manager::ai_clients_to_json(config.load().ai_clients));
}

// Changes one client in a copy of the configured list and stores the whole list. A name that is
// not in the list changes nothing and is still answered with status "ok".
CommandResult save_ai_client_login(const nlohmann::json& args, const ConfigManager& config,
                                   db::DbManager& database) {
    const std::string name = command_args::text(args, "name");
    const bool logged_in = command_args::flag(args, "logged_in");
    std::vector<AiClientInfo> clients = config.load().ai_clients;
    const auto client = std::ranges::find(clients, name, &AiClientInfo::name);
    if (client != clients.end()) {
        client->logged_in = logged_in;
        // Logging out clears the time as well, so no old login time stays beside `logged_in`
        // false.
        client->login_time = logged_in ? std::optional(local_time_text()) : std::nullopt;
        auto guard = database.lock();
        // The single key "config.ai_clients" holds the complete list, so the unchanged clients
        // must be written too or they would be lost.
        if (auto saved = db::repositories::set_config(guard.connection(), "config.ai_clients",
                                                      config_manager::ai_clients_to_json(clients));
            !saved) {
            return CommandResult::failure("保存AI客户端状态失败: ", saved.error());
        }
    }
    return CommandResult::from_json(
        ordered_json{{"status", "ok"}, {"name", name}, {"logged_in", logged_in}});
}

} // namespace webview
