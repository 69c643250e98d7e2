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

// The stored profile with this id, its password unsealed; the error is the page's text.
std::expected<nlohmann::json, std::string> stored_profile(db::DbManager& db, const std::string& id);

} // namespace ops_profiles
