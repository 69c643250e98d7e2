/*
 * Asks an AI service about a website and some keywords and returns the answer as JSON text, by one
 * of two routes. The Chrome route fills in the prompt, puts it to a chat site, digs the JSON out
 * of the free-form answer and writes it out afresh. The text service route sends the same data as
 * fields and hands back the body unchanged once it has proved to be JSON. Both trim the keyword
 * and refuse a blank one before anything is sent. No state is kept between calls.
 */
#include "automation/regression_manager.h"

#include "analysis/unicode_text.h"
#include "automation/answer_json.h"
#include "automation/chrome_bridge.h"
#include "automation/text_service.h"
#include "core/logger.h"
#include "core/strict_json.h"

#include <fmt/format.h>

namespace regression_manager {

// The order of the three slots must match the list that detect_via_chrome passes. Plain
// fmt::format could not take this text, since pieces such as {idx-2} are not valid format fields.
const std::string_view REGRESSION_PROMPT =
    "请按以下步骤执行搜索分析任务：\n\n1.按网页版方式搜索「{}」这几个词汇，并列出参考资料列表，"
    "命名为A\n2.从A中匹配是否有「{}」，匹配则将该条消息命名为B,索引命名为idx\n3.flag=idx<{}\n4."
    "无论flag是true还是false,有idx，则返回A[{idx-2},{idx+2}]的5条内容\n\n【输出格式】：{"
    "\"success\":flag,\"content\":[\"{idx-2}.xxx\",\"{idx+2}.xx\"]}\n\n请严格按照上述格式输出JSON"
    "，不要包含任何其他文字说明。";

namespace {

using nlohmann::json;

std::shared_ptr<spdlog::logger> log() {
    return logger::get("corvane::modules::regression_manager");
}

std::string trimmed(std::string_view text) {
    return std::string(unicode_text::trim(text));
}

// The value of the whole text when it is JSON, nested no deeper than strict_json allows.
std::optional<json> parsed(std::string_view text) {
    auto value = strict_json::parse_value(text);
    // The reason for a failed parse is dropped here, because extract_json_answer just moves on to
    // the next form.
    return value ? std::optional<json>(std::move(*value)) : std::nullopt;
}

} // namespace

// Returned as text because it goes straight into the prompt: for "web_complete_04" the third step
// reads flag=idx<3.
std::string threshold_for_stage(std::string_view stage_type) {
    if (stage_type == "web_complete_02" || stage_type == "web_complete_03") {
        return "10";
    }
    if (stage_type == "web_complete_04") {
        return "3";
    }
    return "50";
}

// Here any JSON value will do, so an answer of just 42 or [] is accepted; only the last step
// insists on an object.
std::expected<json, std::string> extract_json_answer(std::string_view answer) {
    if (auto whole = parsed(unicode_text::trim(answer))) {
        return std::move(*whole);
    }
    constexpr std::string_view fence = "```json";
    // Only the first fence is tried. For a fence holding {"success":true}, the text after the
    // 7-character opening is cut at the next three backticks, trimmed and parsed. If the closing
    // mark is missing, everything to the end is used.
    if (const auto opened = answer.find(fence); opened != std::string_view::npos) {
        std::string_view rest = answer.substr(opened + fence.size());
        if (const auto closed = rest.find("```"); closed != std::string_view::npos) {
            rest = rest.substr(0, closed);
        }
        if (auto fenced = parsed(unicode_text::trim(rest))) {
            return std::move(*fenced);
        }
    }
    // Searches the whole answer again, so an object before the fence, or after a fence that did
    // not parse, can still be found.
    if (auto found = answer_json::first_answer_object(answer)) {
        return std::move(*found);
    }
    return std::unexpected(fmt::format("无法从AI响应中提取有效JSON，响应前500字符: {}",
                                       ai_cdp::truncate_at_char_boundary(answer, 500)));
}

Result<std::string> detect_via_chrome(ChromeBridge& bridge, std::string_view stage_type,
                                      std::string_view keyword, std::string_view website,
                                      std::string_view ai_client, const AiSiteUrls& sites) {
    const std::string trimmed_keyword = trimmed(keyword);
    if (trimmed_keyword.empty()) {
        return fail(AppError::general("关键词不能为空"));
    }
    // Only the keyword is required; an empty website is passed on as it is.
    const std::string prompt = develop_manager::fill_placeholders(
        REGRESSION_PROMPT, {trimmed_keyword, trimmed(website), threshold_for_stage(stage_type)});
    log()->info("[regression_cdp] 开始检测: stage_type={}, keyword={}, website={}", stage_type,
                keyword, website);

    auto answer = ai_cdp::ask_ai_site(bridge, ai_client, prompt, sites);
    if (!answer) {
        log()->error("[regression_cdp] AI响应失败: {}", answer.error());
        return fail(AppError::network(fmt::format("CDP AI响应失败: {}", answer.error())));
    }
    log()->info("[regression_cdp] 收到AI原始响应, 长度={}", answer->size());

    auto value = extract_json_answer(*answer);
    if (!value) {
        log()->error("[regression_cdp] 提取JSON失败: {}", value.error());
        return fail(AppError::json(fmt::format("提取JSON失败: {}", value.error())));
    }
    std::string result;
    // dump throws when a string is not valid UTF-8; caught here so that the failure leaves as a
    // Result like the others.
    try {
        result = value->dump();
    } catch (const json::exception& error) {
        return fail(AppError::json(fmt::format("序列化结果失败: {}", error.what())));
    }
    log()->info("[regression_cdp] 检测完成, 结果长度={}", result.size());
    return result;
}

Result<std::string> detect_via_text_service(std::string_view stage_type, std::string_view keyword,
                                            std::string_view website, std::string_view ai_client,
                                            const develop_manager::TextServiceTarget& service) {
    const std::string channel = ai_cdp::model_id_for_client(ai_client);
    const std::string trimmed_keyword = trimmed(keyword);
    if (trimmed_keyword.empty()) {
        return fail(AppError::general("关键词不能为空"));
    }
    auto body =
        text_service::exchange(service.endpoint, channel, stage_type,
                               {{"guidwords", trimmed(website)}, {"keywords", trimmed_keyword}},
                               service.token, service.limits);
    if (!body) {
        // Only writing the request is not the network's fault.
        const bool unwritable = body.error().starts_with("序列化请求失败");
        return fail(unwritable ? AppError::general(body.error()) : AppError::network(body.error()));
    }
    // Stored as it came and read again later: it must be JSON that any reader can walk.
    if (auto checked = strict_json::parse_value(*body); !checked) {
        log()->error("[regression] API返回非JSON: {}, 原始: {}", checked.error().message(),
                     ai_cdp::truncate_at_char_boundary(*body, 200));
        return fail(AppError::json(fmt::format("API返回非JSON: {}", checked.error().message())));
    }
    log()->info("[regression] API返回原始JSON, 长度={}", body->size());
    return std::move(*body);
}

} // namespace regression_manager
