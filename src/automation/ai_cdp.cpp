/*
 * Puts a prompt to one of two chat sites through a browser bridge and hands back the answer text.
 * The client name selects the site, the prompt is encoded into the fill script, and one bridge
 * session receives that script with the send, poll and extract scripts. Each failure comes back as
 * an error string, prefixed where it wraps another message. Separate helpers map client names to
 * model ids and cut UTF-8 text.
 */
#include "automation/ai_cdp.h"

#include "automation/chrome_bridge.h"
#include "core/logger.h"
#include "core/text_checks.h"

#include <nlohmann/json.hpp>

namespace ai_cdp {
namespace {

constexpr std::string_view prompt_placeholder = "__PROMPT_JSON__";

bool names_doubao(std::string_view client_name) {
    // Lower-casing matters only for the Latin letters of "doubao"; no other character
    // lower-cases into them.
    const std::string lower = text_checks::ascii_lower(client_name);
    return text_checks::contains(lower, "doubao") || text_checks::contains(lower, "豆包");
}

} // namespace

AiSite resolve_ai_site(std::string_view client_name, const AiSiteUrls& urls) {
    if (names_doubao(client_name)) {
        return {"豆包", urls.doubao, urls.doubao};
    }
    return {"DeepSeek", urls.deepseek, urls.deepseek};
}

std::string model_id_for_client(std::string_view client_name) {
    if (client_name == "豆包") {
        return "doubao-chat";
    }
    if (client_name == "DeepSeek") {
        return "deepseek-v4-flash";
    }
    return names_doubao(client_name) ? "doubao-chat" : "deepseek-v4-flash";
}

std::expected<std::string, std::string> fill_script(std::string_view prompt) {
    std::string literal;
    try {
        // dump() adds the surrounding quotes and escapes the content, so a"b becomes "a\"b". It
        // throws on invalid UTF-8, hence the try.
        literal = nlohmann::json(std::string(prompt)).dump();
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    // Replaced once and literally: nothing in the prompt is read as a pattern.
    std::string script(FILL_JS);
    const auto at = script.find(prompt_placeholder);
    // FILL_JS must hold the placeholder: with npos, replace would throw std::out_of_range, outside
    // the try above.
    script.replace(at, prompt_placeholder.size(), literal);
    return script;
}

std::expected<std::string, std::string> ask_ai_site(ChromeBridge& bridge,
                                                    std::string_view client_name,
                                                    std::string_view prompt,
                                                    const AiSiteUrls& urls) {
    const auto log = logger::get("corvane::modules::ai_cdp");
    const AiSite site = resolve_ai_site(client_name, urls);
    auto fill = fill_script(prompt);
    if (!fill) {
        return std::unexpected("JSON编码prompt失败: " + fill.error());
    }
    log->info("[ai_cdp] 向 {} 发送提问, prompt长度={}", site.name, prompt.size());
    auto value = bridge.run_session(site.chat_url, *fill, std::string(SEND_JS),
                                    std::string(POLL_JS), std::string(EXTRACT_JS));
    if (!value) {
        return std::unexpected("CDP会话失败: " + value.error());
    }
    // A result that is not a string is treated as empty, so it gives the error below instead of a
    // throw from get.
    std::string answer = value->is_string() ? value->get<std::string>() : std::string();
    if (answer.empty()) {
        return std::unexpected(std::string("未能提取到AI响应文本，请检查AI平台页面"));
    }
    log->info("[ai_cdp] 提取到AI响应, 长度={}", answer.size());
    return answer;
}

bool floor_char_boundary(std::string_view text, std::size_t position) {
    if (position == 0 || position >= text.size()) {
        return position == 0 || position == text.size();
    }
    // Bytes 0x80 to 0xBF continue a UTF-8 sequence, so a cut before one would split a character.
    const auto byte = static_cast<unsigned char>(text[position]);
    return byte < 0x80 || byte > 0xBF;
}

std::string truncate_at_char_boundary(std::string_view text, std::size_t most) {
    if (most >= text.size()) {
        return std::string(text);
    }
    std::size_t end = most;
    // Backs up to a boundary: "豆包" is six bytes, so a limit of 4 falls inside the second character
    // and moves to 3, keeping "豆". A limit of 2 gives an empty string.
    while (end > 0 && !floor_char_boundary(text, end)) {
        --end;
    }
    return std::string(text.substr(0, end));
}

} // namespace ai_cdp
