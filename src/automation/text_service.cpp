/*
 * Decides which address the text service is reached at and carries single requests to it. An
 * address from the environment has to pass is_allowed_endpoint, or the built-in one is used.
 * exchange writes the body with request_text, posts it and turns each failure into a sentence
 * whose opening words tell its kind. It does not check the endpoint again, so callers should pass
 * one that came from choose_endpoint.
 */
#include "automation/text_service.h"

#include "core/logger.h"
#include "core/web_address.h"

#include <cstdlib>
#include <fmt/format.h>

namespace text_service {

bool is_allowed_endpoint(std::string_view url) {
    const auto address = web_address::parse(url);
    // Only an address in its plain form: what the client reads is then what was checked.
    if (!address || address->href != url) {
        return false;
    }
    // https passes whatever the host. Otherwise the host must be one of the two loopback addresses
    // exactly as written; the name localhost is not accepted in their place.
    return address->scheme == "https" || address->host == "127.0.0.1" || address->host == "[::1]";
}

std::string choose_endpoint(const char* override_url) {
    // A variable that is unset (null) and one set to nothing are treated alike, without a warning.
    if (override_url == nullptr || *override_url == '\0') {
        return std::string(default_endpoint);
    }
    if (!is_allowed_endpoint(override_url)) {
        logger::get("corvane::modules::develop_manager")
            ->warn("[develop_manager] {} 只接受 https 地址或本机 http 地址，已忽略: {}",
                   endpoint_variable, override_url);
        return std::string(default_endpoint);
    }
    return override_url;
}

std::string endpoint_from_environment() {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // std::string.
    return choose_endpoint(std::getenv(std::string(endpoint_variable).c_str()));
}

std::expected<std::string, std::string> request_text(std::string_view channel,
                                                     const nlohmann::json& fields,
                                                     std::string_view token,
                                                     std::string_view type) {
    try {
        // A plain json object keeps its keys in ascending order, at both levels.
        const nlohmann::json request = {
            {"channel", channel}, {"json", fields}, {"token", token}, {"type", type}};
        return request.dump();
    } catch (const std::exception& error) {
        // dump throws on text that is not valid UTF-8. regression_manager::detect_via_text_service
        // looks for these opening words, so change both together.
        return std::unexpected(fmt::format("序列化请求失败: {}", error.what()));
    }
}

std::expected<std::string, std::string>
exchange(const std::string& endpoint, std::string_view channel, std::string_view type,
         const nlohmann::json& fields, std::string_view token, const http_client::Limits& limits) {
    auto body = request_text(channel, fields, token, type);
    if (!body) {
        return std::unexpected(body.error());
    }
    auto reply = http_client::post(
        endpoint, *body, {{"accept", "application/json"}, {"Content-Type", "application/json"}},
        limits);
    if (reply) {
        return std::move(*reply);
    }
    switch (reply.error().stage) {
    case http_client::Failure::Stage::setup:
        return std::unexpected(fmt::format("TLS配置失败: {}", reply.error().text));
    case http_client::Failure::Stage::request:
        return std::unexpected(fmt::format("API请求失败: {}", reply.error().text));
    // Leaves the switch for the return below, which also gives the function a result should the
    // stage match no case.
    case http_client::Failure::Stage::read:
        break;
    }
    return std::unexpected(fmt::format("读取API响应失败: {}", reply.error().text));
}

} // namespace text_service
