#pragma once

#include "core/error.h"
#include "settings/app_config.h"
#include "storage/db_manager.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace config_manager {

// Reads every setting under one lock. Never fails: an absent, unreadable or malformed value
// gives the setting's default.
AppConfig load_config(db::DbManager& database);

// Writes the fields in order on a locked connection and stops at the first failed write.
// ssh_password is sealed; a row listed in config.unreadable_keys whose field still holds
// its default is left as stored.
VoidResult save_config(db::Connection& connection, const AppConfig& config);

// Writes the whole default configuration when "config.image_quality" is absent.
VoidResult init_default_config(db::DbManager& database);

// A failed read counts as an absent row.
std::optional<std::string> value_or_none(Result<std::optional<std::string>> read);

// "true" or "false".
std::string_view bool_text(bool value);

// An optional "+" and decimal digits whose value is at most `max`; anything else is none.
std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max);

// The stored form of the list: a compact JSON array of objects whose keys are in field
// order, login_time null when absent.
std::string ai_clients_to_json(const std::vector<AiClientInfo>& clients);

// The stored list, strictly: a JSON array of objects or five-value arrays.
Result<std::vector<AiClientInfo>> ai_clients_from_json(std::string_view text);

} // namespace config_manager

// The web console's handle on the configuration.
class ConfigManager {
public:
    ConfigManager(std::filesystem::path base_dir, std::shared_ptr<db::DbManager> database)
        : base_dir_(std::move(base_dir)), database_(std::move(database)) {}

    const std::filesystem::path& base_dir() const { return base_dir_; }

    AppConfig load() const { return config_manager::load_config(*database_); }

    // Saves the whole record under the lock; logs "配置已保存到数据库" on success.
    VoidResult save(const AppConfig& config) const;

private:
    std::filesystem::path base_dir_;
    std::shared_ptr<db::DbManager> database_;
};
