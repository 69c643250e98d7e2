#pragma once

#include "core/command_result.h"
#include "core/strict_json.h"

#include <expected>
#include <string>
#include <utility>

namespace webview {

// The content of a text-service answer read strictly as `Response` (a record with "success"
// and an optional "content"). Failures are the exchange's own message, "解析API响应失败: {}",
// "API返回失败" (success false) and "API返回数据为空" (no content).
template <typename Response>
std::expected<typename decltype(Response::content)::value_type, CommandResult>
service_content(const std::expected<std::string, std::string>& body) {
    if (!body) {
        return std::unexpected(CommandResult::failure(body.error()));
    }
    auto reply = strict_json::decode<Response>(*body);
    if (!reply) {
        return std::unexpected(
            CommandResult::failure("解析API响应失败: " + reply.error().message()));
    }
    if (!reply->success) {
        return std::unexpected(CommandResult::failure("API返回失败"));
    }
    if (!reply->content) {
        return std::unexpected(CommandResult::failure("API返回数据为空"));
    }
    return std::move(*reply->content);
}

} // namespace webview
