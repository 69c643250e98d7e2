/*
 * Sends the article steps' requests and sorts the answers into service replies and plain text,
 * with string helpers for cutting tagged parts out of a text and filling patterns.
 */
#include "automation/develop_manager.h"

#include "analysis/unicode_text.h"
#include "automation/text_service.h"
#include "core/logger.h"
#include "core/strict_json.h"
#include "storage/api_records.h"

#include <re2/re2.h>

namespace develop_manager {
namespace {

std::string first_group(std::string_view text, const RE2& pattern) {
    re2::StringPiece group;
    if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern, &group)) {
        return {};
    }
    // group points into text, so the trimmed part is copied. A missing tag pair and an empty one
    // both end as "".
    return std::string(unicode_text::trim(std::string_view(group.data(), group.size())));
}

} // namespace

std::expected<nlohmann::json, std::string> call_text_service(const nlohmann::json& fields,
                                                             std::string_view type,
                                                             const TextServiceTarget& target) {
    auto body = text_service::exchange(target.endpoint, article_channel, type, fields, target.token,
                                       target.limits);
    if (!body) {
        return std::unexpected(body.error());
    }
    // JSON of another shape does not decode either and is passed on as text like any other body.
    if (auto reply = strict_json::decode<DevelopApiResponse>(*body)) {
        if (!reply->success) {
            return std::unexpected(std::string("API返回失败"));
        }
        return reply->content.value_or(nullptr);
    }
    logger::get("corvane::modules::develop_manager")
        ->info("[develop_manager] API 返回非JSON格式，按原始文本处理，长度: {}", body->size());
    // Bytes that are not UTF-8 become U+FFFD: the text is shown and stored as text.
    return nlohmann::json(unicode_text::lossy_utf8(*body));
}

std::string json_value_to_string(const nlohmann::json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    try {
        // dump() throws when a string inside the value is not valid UTF-8.
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

std::pair<std::string, std::string> extract_title_and_content(std::string_view text) {
    // Static, so each pattern is compiled once, on the first call.
    static const RE2 title("(?is)<title>(.*?)</title>");
    static const RE2 content("(?is)<content>(.*?)</content>");
    return {first_group(text, title), first_group(text, content)};
}

std::string fill_placeholders(std::string_view pattern,
                              std::initializer_list<std::string_view> values) {
    std::string filled;
    filled.reserve(pattern.size());
    const auto* next = values.begin();
    std::size_t from = 0;
    // The search runs over the pattern, not over the filled text, so inserted braces are not seen.
    // "a{}b{}" with the single value "x" gives "axb{}": a placeholder without a value stays, and
    // surplus values are ignored.
    for (std::size_t at = pattern.find("{}"); at != std::string_view::npos && next != values.end();
         at = pattern.find("{}", from)) {
        filled.append(pattern.substr(from, at - from));
        filled.append(*next++);
        from = at + 2;
    }
    filled.append(pattern.substr(from));
    return filled;
}

} // namespace develop_manager
