#pragma once

#include "settings/http_client.h"

#include <expected>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

// The article steps' and the regression check's side of the maker's text service: where a
// request goes, how the article steps read an answer, and the small text helpers around it.
namespace develop_manager {

// The model every article step asks for.
inline constexpr std::string_view article_channel = "deepseek-v4-flash";

// Where text-service requests go and what they may cost. The address is the configured one:
// an address a page sends is never used, so the token reaches no other host.
struct TextServiceTarget {
    std::string endpoint;
    std::string token;
    http_client::Limits limits;
};

// One request of the article steps (channel "deepseek-v4-flash"), its answer read as
// {"success", "content"} or [success, content]: success true gives the content (null when
// absent); success false fails with "API返回失败"; any other answer is plain text and comes
// back whole as a JSON string. Failures are the exchange's texts.
std::expected<nlohmann::json, std::string> call_text_service(const nlohmann::json& fields,
                                                             std::string_view type,
                                                             const TextServiceTarget& target);

// A JSON string's own text; any other value as compact JSON ("" should writing fail).
std::string json_value_to_string(const nlohmann::json& value);

// The first <title>…</title> and the first <content>…</content> of the text (tags in any
// case, spanning lines, shortest match), each trimmed of Unicode white space; "" when absent.
std::pair<std::string, std::string> extract_title_and_content(std::string_view text);

// `pattern` with each "{}" replaced, in order, by the next value, literally: other braces of
// the pattern stay, and braces inside the values are never read as placeholders.
std::string fill_placeholders(std::string_view pattern,
                              std::initializer_list<std::string_view> values);

} // namespace develop_manager
