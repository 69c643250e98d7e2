/*
 * Keeps the settings as text rows in the database and turns them back into an AppConfig. One table
 * pairs each row name with a member pointer whose type picks the conversion, so loading, saving
 * and the comparison with the defaults work from the same entries. Loading starts from the
 * defaults, overwrites what it can read and notes the keys it could not. Saving consults those
 * keys to leave such rows alone, so a loaded config has to keep its unreadable_keys until it is
 * saved. save_config takes no lock itself and relies on its caller holding it.
 */
#include "settings/config_manager.h"

#include "core/logger.h"
#include "core/strict_json.h"
#include "platform/secret_store.h"
#include "storage/repositories.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fmt/format.h>
#include <limits>
#include <variant>

template <> struct strict_json::RecordFields<AiClientInfo> {
    static constexpr std::string_view name = "AiClientInfo";
    static constexpr auto fields = std::tuple{
        field("name", &AiClientInfo::name),
        field("description", &AiClientInfo::description),
        field("url", &AiClientInfo::url),
        defaulted_field("logged_in", &AiClientInfo::logged_in),
        field("login_time", &AiClientInfo::login_time),
    };
};

namespace config_manager {
namespace {

auto log() {
    return logger::get("corvane::modules::config_manager");
}

using Member = std::variant<std::string AppConfig::*, bool AppConfig::*, uint8_t AppConfig::*,
                            uint16_t AppConfig::*, uint64_t AppConfig::*,
                            std::vector<AiClientInfo> AppConfig::*>;

// Ties a row name to the field it fills. The name is part of the stored key, so renaming one
// leaves the old row unread. `sealed` matters for string fields only, as no other branch looks at
// it.
struct Setting {
    std::string_view name;
    Member member;
    bool sealed = false;
};

// Declaration order, which is also the order of writing.
constexpr std::array<Setting, 21> settings{{
    {"image_quality", &AppConfig::image_quality},
    {"output_format", &AppConfig::output_format},
    {"generate_responsive", &AppConfig::generate_responsive},
    {"seo_enhancement", &AppConfig::seo_enhancement},
    {"inline_small_images", &AppConfig::inline_small_images},
    {"inline_threshold", &AppConfig::inline_threshold},
    {"check_update_on_startup", &AppConfig::check_update_on_startup},
    {"analyze_api_url", &AppConfig::analyze_api_url},
    {"ai_clients", &AppConfig::ai_clients},
    {"ssh_host", &AppConfig::ssh_host},
    {"ssh_port", &AppConfig::ssh_port},
    {"ssh_user", &AppConfig::ssh_user},
    {"ssh_auth_type", &AppConfig::ssh_auth_type},
    {"ssh_password", &AppConfig::ssh_password, true},
    {"ssh_key_path", &AppConfig::ssh_key_path},
    {"sftp_remote_root", &AppConfig::sftp_remote_root},
    {"sftp_auto_upload", &AppConfig::sftp_auto_upload},
    {"sftp_sync_delete", &AppConfig::sftp_sync_delete},
    {"sftp_backup_before", &AppConfig::sftp_backup_before},
    {"sftp_local_path", &AppConfig::sftp_local_path},
    {"sftp_remote_path", &AppConfig::sftp_remote_path},
}};

std::string key_of(const Setting& setting) {
    return fmt::format("config.{}", setting.name);
}

// Taking the type's own maximum as the limit keeps the cast from truncating: for ssh_port "65535"
// is accepted, while "70000" gives the default instead of wrapping to 4464.
template <typename Number> Number parse_number(const std::string& stored, Number default_value) {
    const auto parsed = parse_unsigned(stored, std::numeric_limits<Number>::max());
    return parsed ? static_cast<Number>(*parsed) : default_value;
}

// Applies one stored value to its field. Returns false when the value could not be read at
// all (as opposed to a value that is merely malformed, which gives the default).
bool apply_stored(const Setting& setting, const std::string& stored, AppConfig& config) {
    return std::visit(
        [&](auto member) {
            auto& field = config.*member;
            using Field = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<Field, std::string>) {
                if (!setting.sealed || !secret_store::is_sealed(stored)) {
                    field = stored; // a plain value an older table holds is still read
                    return true;
                }
                auto opened = secret_store::unseal(stored);
                if (!opened) {
                    log()->error("无法解密 {}，按未设置处理且不覆盖已保存的值: {}", key_of(setting),
                                 opened.error().to_string());
                    return false;
                }
                field = std::move(*opened);
            } else if constexpr (std::is_same_v<Field, bool>) {
                field = stored == "true";
            } else if constexpr (std::is_same_v<Field, std::vector<AiClientInfo>>) {
                // A list that does not decode leaves the built-in one in place and still counts as
                // read, so the next save replaces the stored text.
                if (auto clients = ai_clients_from_json(stored)) {
                    field = std::move(*clients);
                }
            } else {
                // The field still holds its initial value here, which therefore serves as the
                // default.
                field = parse_number(stored, field);
            }
            return true;
        },
        setting.member);
}

// A failed read and a seal that will not open both record the key. An absent row does not, so the
// next save writes that field.
void load_setting(db::Connection& connection, const Setting& setting, AppConfig& config) {
    const std::string key = key_of(setting);
    auto stored = db::repositories::get_config(connection, key);
    if (!stored) {
        config.unreadable_keys.push_back(key);
    } else if (*stored && !apply_stored(setting, **stored, config)) {
        config.unreadable_keys.push_back(key);
    }
}

Result<std::string> stored_text(const Setting& setting, const AppConfig& config) {
    return std::visit(
        [&](auto member) -> Result<std::string> {
            const auto& field = config.*member;
            using Field = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<Field, std::string>) {
                // An empty password is stored as empty text without a seal. A failed seal is
                // returned as an error, so the plain password is not written in its place.
                if (setting.sealed && !field.empty()) {
                    return secret_store::seal(field);
                }
                return field;
            } else if constexpr (std::is_same_v<Field, bool>) {
                return std::string(bool_text(field));
            } else if constexpr (std::is_same_v<Field, std::vector<AiClientInfo>>) {
                return ai_clients_to_json(field);
            } else {
                // A uint8_t is promoted to int here, so 80 becomes "80" and not a character.
                return std::to_string(field);
            }
        },
        setting.member);
}

bool holds_default(const Setting& setting, const AppConfig& config) {
    const AppConfig defaults;
    return std::visit([&](auto member) { return config.*member == defaults.*member; },
                      setting.member);
}

} // namespace

std::vector<AiClientInfo> default_ai_clients() {
    return {
        {"豆包", "字节跳动旗下AI大模型", "https://www.doubao.com/chat/", false, std::nullopt},
        {"DeepSeek", "深度求索大语言模型", "https://chat.deepseek.com/", false, std::nullopt},
    };
}

// Removes one "+" at most, so "+" alone and "++5" are refused, while "007" reads as 7. A number
// too long for 64 bits fails in from_chars, a smaller one above `max` in the comparison after it.
std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

std::string_view bool_text(bool value) {
    return value ? "true" : "false";
}

// Loses the difference between a failed read and an absent row. load_setting depends on that
// difference and looks at the Result itself.
std::optional<std::string> value_or_none(Result<std::optional<std::string>> read) {
    return read ? std::move(*read) : std::nullopt;
}

std::string ai_clients_to_json(const std::vector<AiClientInfo>& clients) {
    return strict_json::write(strict_json::to_json_array(clients));
}

Result<std::vector<AiClientInfo>> ai_clients_from_json(std::string_view text) {
    return strict_json::decode<std::vector<AiClientInfo>>(text);
}

AppConfig load_config(db::DbManager& database) {
    AppConfig config;
    // Held until the return, so a save that takes the same lock cannot fall between two of the
    // reads.
    auto guard = database.lock();
    auto& connection = guard.connection();
    const auto is_list = [](const Setting& setting) {
        return std::holds_alternative<std::vector<AiClientInfo> AppConfig::*>(setting.member);
    };
    // The list first, then the others in declaration order.
    for (const auto& setting : settings) {
        if (is_list(setting)) {
            load_setting(connection, setting, config);
        }
    }
    for (const auto& setting : settings) {
        if (!is_list(setting)) {
            load_setting(connection, setting, config);
        }
    }
    return config;
}

// Begins no transaction of its own. If sealing ssh_password fails, for example, the 13 settings
// before it in the table have already been dealt with and the later ones are not reached.
VoidResult save_config(db::Connection& connection, const AppConfig& config) {
    for (const auto& setting : settings) {
        const std::string key = key_of(setting);
        const bool unreadable =
            std::find(config.unreadable_keys.begin(), config.unreadable_keys.end(), key) !=
            config.unreadable_keys.end();
        // Writing the default that stood in for an unreadable value would destroy it.
        if (unreadable && holds_default(setting, config)) {
            continue;
        }
        auto text = stored_text(setting, config);
        if (!text) {
            return fail(text.error());
        }
        if (auto written = db::repositories::set_config(connection, key, *text); !written) {
            return written;
        }
    }
    return {};
}

VoidResult init_default_config(db::DbManager& database) {
    auto guard = database.lock();
    auto marker = db::repositories::get_config(guard.connection(), "config.image_quality");
    // A failed read must not pass for an absent row, or the defaults would be written over the
    // user's stored settings.
    if (!marker) {
        return fail(marker.error());
    }
    if (*marker) {
        return {};
    }
    // Still under the lock taken before the marker was read. A fresh AppConfig has no unreadable
    // keys, so no row is skipped.
    if (auto written = save_config(guard.connection(), AppConfig{}); !written) {
        return written;
    }
    log()->info("已写入默认配置到数据库");
    return {};
}

} // namespace config_manager

VoidResult ConfigManager::save(const AppConfig& config) const {
    VoidResult saved;
    {
        // The inner block releases the lock before the success message is logged.
        auto guard = database_->lock();
        saved = config_manager::save_config(guard.connection(), config);
    }
    if (saved) {
        config_manager::log()->info("配置已保存到数据库");
    }
    return saved;
}
