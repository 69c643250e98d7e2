#pragma once

#include "server/ops_commands.h"

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

// The saved SSH profiles (app_config "ssh_profiles"): a JSON array of objects written by the
// protection page, each with an opaque "id" and its "password" sealed. The page never gets
// a password back: it sees "has_password" instead and connects a profile by its id.
namespace ops_profiles {

inline constexpr std::string_view config_key = "ssh_profiles";

// What a reader of the list says when a stored password cannot be unsealed (another user's
// key, or damaged data); such a password is never used.
inline constexpr std::string_view unreadable_password_text =
    "该 SSH 配置保存的密码无法解密，请在配置中重新输入密码后再连接";

// The stored profile with this id, its password unsealed; the error is the page's text.
std::expected<nlohmann::json, std::string> stored_profile(db::DbManager& db, const std::string& id);

} // namespace ops_profiles
