#pragma once

#include "settings/http_client.h"

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// The maker's text service: where it is, how a request is written, and the raw exchange that
// every caller shares (each reads the answer by its own rules).
namespace text_service {

// The built-in address.
inline constexpr std::string_view default_endpoint =
    "https://www.velmora.example/zqssh/api/common_msg";

// The variable that may point the program at another address, read once at start-up.
inline constexpr std::string_view endpoint_variable = "VELMORA_TEXT_SERVICE_URL";

// Whether the token may go to `url`: https to any host, or plain http to 127.0.0.1 or [::1].
bool is_allowed_endpoint(std::string_view url);

// `override_url` when it is set and allowed, else the built-in address (a refused override is
// logged as a warning).
std::string choose_endpoint(const char* override_url);

// The address for this run, from the environment.
std::string endpoint_from_environment();

// The request body: compact JSON {"channel", "json", "token", "type"}, the fields of "json" in
// ascending key order. Fails with "序列化请求失败: {}".
std::expected<std::string, std::string> request_text(std::string_view channel,
                                                     const nlohmann::json& fields,
                                                     std::string_view token, std::string_view type);

// One request: POSTs the request body with the JSON headers and returns the whole reply body.
// Failures are "序列化请求失败: {}", "TLS配置失败: {}", "API请求失败: {}" (no connection, TLS,
// a time-out, a status of 400 or more) and "读取API响应失败: {}". No text holds the token.
std::expected<std::string, std::string>
exchange(const std::string& endpoint, std::string_view channel, std::string_view type,
         const nlohmann::json& fields, std::string_view token, const http_client::Limits& limits);

} // namespace text_service
