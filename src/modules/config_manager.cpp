/*
 * Moves AppConfig between memory and stored key-value text, driven by the settings table, which
 * pairs each name with a pointer to a member. load_config reads through apply_stored and
 * save_config writes through stored_text; the member's type picks the text form: string (sealed
 * where marked), true or false, decimal number or JSON list. Keys that could not be read are
 * gathered in unreadable_keys, and saving uses them to spare the stored values, so a loaded config
 * has to keep that list until it is saved. The single-key getters bypass AppConfig and fall back
 * to the caller's default.
 */
#include "modules/config_manager.h"

#include "db/repositories.h"
#include "modules/logger.h"
#include "platform/secret_store.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fmt/format.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <variant>

namespace config_manager {
namespace {

auto log() { return logger::get("corvane::modules::config_manager"); }

using Member = std::variant<std::string AppConfig::*, bool AppConfig::*, uint8_t AppConfig::*,
                            uint16_t AppConfig::*, uint64_t AppConfig::*,
                            std::vector<AiClientInfo> AppConfig::*>;

// The alternative held by member carries the field's type, so a visitor chooses the conversion at
// compile time and one branch serves all members of that type. sealed has an effect on strings
// only, as the other branches do not look at it.
struct Setting {
    std::string_view name;
    Member member;
    bool sealed = false;
};

// Declaration order, which is also the order of writing.
const std::array<Setting, 21> settings{{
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

// Gives keys such as "config.ssh_port". init_default_config spells one of these keys out, so a
// change of the prefix must be made there too, and values stored under the old prefix would no
// longer be found.
std::string key_of(const Setting& setting) { return fmt::format("config.{}", setting.name); }

template <typename Number>
Number parse_number(const std::string& stored, Number default_value) {
    // The limit is the largest value of Number, so the cast below loses nothing: "300" for a
    // uint8_t exceeds 255 and gives the default instead of 44.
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
                // Only a sealed setting whose text is really in sealed form goes on to unseal; any
                // other string is taken as it stands.
                if (!setting.sealed || !secret_store::is_sealed(stored)) {
                    field = stored; // a plain value an older table holds is still read
                    return true;
                }
                auto opened = secret_store::unseal(stored);
                if (!opened) {
                    log()->error("无法解密 {}，按未设置处理且不覆盖已保存的值: {}",
                                 key_of(setting), opened.error().to_string());
                    // The field has not been touched and keeps its default, while false makes
                    // load_setting record the key, which later protects the stored text in
                    // save_config.
                    return false;
                }
                field = std::move(*opened);
            } else if constexpr (std::is_same_v<Field, bool>) {
                // Any text other than exactly "true" reads as false, even where the default is
                // true.
                field = stored == "true";
            } else if constexpr (std::is_same_v<Field, std::vector<AiClientInfo>>) {
                // A list that does not parse leaves the default in place and still counts as read,
                // so its key does not enter unreadable_keys.
                if (auto clients = ai_clients_from_json(stored)) {
                    field = std::move(*clients);
                }
            } else {
                // The field still holds its default at this point, so it serves as its own
                // fallback for malformed or too large numbers.
                field = parse_number(stored, field);
            }
            return true;
        },
        setting.member);
}

// Keeps three cases apart: a failed read records the key, a missing row leaves the default without
// recording anything, and a found text goes to apply_stored, whose false records the key as well.
// A missing row is therefore filled by the next save.
void load_setting(db::Connection& connection, const Setting& setting, AppConfig& config) {
    const std::string key = key_of(setting);
    auto stored = db::repositories::get_config(connection, key);
    if (!stored) {
        config.unreadable_keys.push_back(key);
    } else if (*stored && !apply_stored(setting, **stored, config)) {
        config.unreadable_keys.push_back(key);
    }
}

// The counterpart of apply_stored: each branch must write what the matching branch there reads, so
// the two have to change together.
Result<std::string> stored_text(const Setting& setting, const AppConfig& config) {
    return std::visit(
        [&](auto member) -> Result<std::string> {
            const auto& field = config.*member;
            using Field = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<Field, std::string>) {
                // An empty string is stored as it is, so saving an unset password does not depend
                // on seal succeeding.
                if (setting.sealed && !field.empty()) {
                    return secret_store::seal(field);
                }
                return field;
            } else if constexpr (std::is_same_v<Field, bool>) {
                return std::string(bool_text(field));
            } else if constexpr (std::is_same_v<Field, std::vector<AiClientInfo>>) {
                return ai_clients_to_json(field);
            } else {
                // A uint8_t is promoted to int here, so 80 is written as "80" and not as a
                // character.
                return std::to_string(field);
            }
        },
        setting.member);
}

// Compares with a freshly built AppConfig, so the initial values of that type are what counts as
// default.
bool holds_default(const Setting& setting, const AppConfig& config) {
    const AppConfig defaults;
    return std::visit([&](auto member) { return config.*member == defaults.*member; },
                      setting.member);
}

// --- the stored AI client list ---

using nlohmann::json;

// The positions carry meaning: client_from_values treats 0 to 2 as required texts, 3 as logged_in
// and 4 as login_time, and the array form of a client uses the same order.
constexpr std::array<std::string_view, 5> client_fields{"name", "description", "url",
                                                        "logged_in", "login_time"};

Result<std::string> text_field(const json& value, std::string_view field) {
    if (!value.is_string()) {
        return fail(AppError::json(
            fmt::format("invalid type: {}, expected a string for `{}`", value.type_name(), field)));
    }
    return value.get<std::string>();
}

// A null pointer stands for an absent field, which is not the same as a JSON null. logged_in may
// be absent but not null; login_time may be either and then stays unset.
Result<AiClientInfo> client_from_values(const std::array<const json*, 5>& values) {
    AiClientInfo client;
    // In the order of the first three client_fields, so that one index selects the value, the name
    // for the error and the target.
    std::array<std::string*, 3> texts{&client.name, &client.description, &client.url};
    for (size_t i = 0; i < texts.size(); ++i) {
        if (values[i] == nullptr) {
            return fail(AppError::json(fmt::format("missing field `{}`", client_fields[i])));
        }
        auto text = text_field(*values[i], client_fields[i]);
        if (!text) {
            return fail(text.error());
        }
        *texts[i] = std::move(*text);
    }
    if (values[3] != nullptr) {
        if (!values[3]->is_boolean()) {
            return fail(AppError::json(fmt::format(
                "invalid type: {}, expected a boolean for `logged_in`", values[3]->type_name())));
        }
        client.logged_in = values[3]->get<bool>();
    }
    if (values[4] != nullptr && !values[4]->is_null()) {
        auto text = text_field(*values[4], "login_time");
        if (!text) {
            return fail(text.error());
        }
        client.login_time = std::move(*text);
    }
    return client;
}

// Brings both forms of a client to one array of pointers into element, which must therefore
// outlive the call below. The array form needs all five values, so an unset login_time has to be
// given there as null, while an object may leave it out.
Result<AiClientInfo> client_from_json(const json& element) {
    std::array<const json*, 5> values{};
    if (element.is_object()) {
        for (size_t i = 0; i < client_fields.size(); ++i) {
            const auto found = element.find(std::string(client_fields[i]));
            values[i] = found == element.end() ? nullptr : &*found;
        }
    } else if (element.is_array()) {
        if (element.size() != client_fields.size()) {
            return fail(AppError::json(fmt::format(
                "invalid length {}, expected struct AiClientInfo with 5 elements", element.size())));
        }
        for (size_t i = 0; i < client_fields.size(); ++i) {
            values[i] = &element[i];
        }
    } else {
        return fail(AppError::json(fmt::format("invalid type: {}, expected struct AiClientInfo",
                                               element.type_name())));
    }
    return client_from_values(values);
}

} // namespace

std::vector<AiClientInfo> default_ai_clients() {
    return {
        {"豆包", "字节跳动旗下AI大模型", "https://www.doubao.com/chat/", false, std::nullopt},
        {"DeepSeek", "深度求索大语言模型", "https://chat.deepseek.com/", false, std::nullopt},
    };
}

// Accepts one leading plus sign: "+42" gives 42, while "++42", "-1", " 42", "+" and the empty text
// give nullopt.
std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(),
                                     [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    uint64_t value = 0;
    // Only digits are left by now, so from_chars can fail only for a number beyond 64 bits; a
    // tighter limit is tested through max.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

std::string_view bool_text(bool value) { return value ? "true" : "false"; }

// Folds a failed read and a missing row into the same nullopt, so the getters below answer both
// with the default. load_setting does not use it, because it has to tell the two apart.
std::optional<std::string> value_or_none(Result<std::optional<std::string>> read) {
    return read ? std::move(*read) : std::nullopt;
}

std::string get_string(db::Connection& connection, const std::string& key,
                       const std::string& default_value) {
    return value_or_none(db::repositories::get_config(connection, key)).value_or(default_value);
}

// The default stands in for an absent row only; a stored text other than "true" gives false.
bool get_bool(db::Connection& connection, const std::string& key, bool default_value) {
    const auto stored = value_or_none(db::repositories::get_config(connection, key));
    return stored ? *stored == "true" : default_value;
}

uint8_t get_u8(db::Connection& connection, const std::string& key, uint8_t default_value) {
    const auto stored = value_or_none(db::repositories::get_config(connection, key));
    return stored ? parse_number(*stored, default_value) : default_value;
}

// The type of default_value sets the range in parse_number: a stored "65535" is returned, "65536"
// gives the default.
uint16_t get_u16(db::Connection& connection, const std::string& key, uint16_t default_value) {
    const auto stored = value_or_none(db::repositories::get_config(connection, key));
    return stored ? parse_number(*stored, default_value) : default_value;
}

uint64_t get_u64(db::Connection& connection, const std::string& key, uint64_t default_value) {
    const auto stored = value_or_none(db::repositories::get_config(connection, key));
    return stored ? parse_number(*stored, default_value) : default_value;
}

// An unset login_time is written as null, which client_from_values reads back as unset.
std::string ai_clients_to_json(const std::vector<AiClientInfo>& clients) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& client : clients) {
        list.push_back({
            {"name", client.name},
            {"description", client.description},
            {"url", client.url},
            {"logged_in", client.logged_in},
            {"login_time", client.login_time ? nlohmann::ordered_json(*client.login_time)
                                             : nlohmann::ordered_json(nullptr)},
        });
    }
    // Compact output that leaves non-ASCII characters unescaped. With the replace handler,
    // ill-formed UTF-8 in a name becomes U+FFFD; the default handler would throw out of this
    // function.
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Repeated keys have to be caught while parsing, because the finished object holds one value for
// each key.
Result<std::vector<AiClientInfo>> ai_clients_from_json(std::string_view text) {
    // The element objects sit at depth 2; a field key given twice in one of them is refused.
    std::set<std::string> keys_of_element;
    std::optional<std::string> duplicate;
    const json::parser_callback_t check_keys = [&](int depth, json::parse_event_t event,
                                                   json& parsed) {
        // In [{"name": "a"}] the array starts at depth 0, the object at depth 1 and its key
        // arrives at depth 2. Clearing at each object start lets two clients use the same keys,
        // and keys of objects nested deeper are not counted.
        if (event == json::parse_event_t::object_start && depth == 1) {
            keys_of_element.clear();
        } else if (event == json::parse_event_t::key && depth == 2) {
            const auto key = parsed.get<std::string>();
            const bool is_field = std::find(client_fields.begin(), client_fields.end(), key) !=
                                  client_fields.end();
            // insert reports false for a key already seen. Unknown keys may repeat, and only the
            // first repeated field is kept for the message.
            if (is_field && !keys_of_element.insert(key).second && !duplicate) {
                duplicate = key;
            }
        }
        // false would make the parser discard the value, so the callback only observes.
        return true;
    };
    json list;
    try {
        list = json::parse(text.begin(), text.end(), check_keys);
    } catch (const json::exception& error) {
        return fail(AppError::from_json(error));
    }
    // Checked after the parse, so a syntax error anywhere in the text is reported in preference to
    // a repeated field.
    if (duplicate) {
        return fail(AppError::json(fmt::format("duplicate field `{}`", *duplicate)));
    }
    if (!list.is_array()) {
        return fail(AppError::json(
            fmt::format("invalid type: {}, expected a sequence", list.type_name())));
    }
    // One bad element refuses the whole list; the clients read before it are not returned.
    std::vector<AiClientInfo> clients;
    for (const auto& element : list) {
        auto client = client_from_json(element);
        if (!client) {
            return fail(client.error());
        }
        clients.push_back(std::move(*client));
    }
    return clients;
}

// Has no error result: whatever fails is noted in unreadable_keys and the field keeps its default.
// The guard is held over both loops, so another user of the same lock cannot change settings
// halfway through.
AppConfig load_config(db::DbManager& database) {
    AppConfig config;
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

// Takes a connection and not the manager, so the caller holds the lock, as both callers here do.
// The first failure ends the loop, and the settings before it have by then been passed to
// set_config.
VoidResult save_config(db::Connection& connection, const AppConfig& config) {
    for (const auto& setting : settings) {
        const std::string key = key_of(setting);
        const bool unreadable = std::find(config.unreadable_keys.begin(),
                                          config.unreadable_keys.end(),
                                          key) != config.unreadable_keys.end();
        // Writing the default that stood in for an unreadable value would destroy it.
        if (unreadable && holds_default(setting, config)) {
            // Only the untouched default is skipped. If a password could not be unsealed and a new
            // one is entered, holds_default is false and the new one replaces the stored text.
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
    // Held from the look at the marker to the end of the writing, so no other holder of the lock
    // can store settings in between.
    auto guard = database.lock();
    auto marker = db::repositories::get_config(guard.connection(), "config.image_quality");
    // A failed read must not pass for an empty table, or the defaults would be written over
    // existing settings.
    if (!marker) {
        return fail(marker.error());
    }
    // Tests whether the row exists, not what it says: even an empty or malformed value means that
    // defaults are not written.
    if (*marker) {
        return {};
    }
    if (auto written = save_config(guard.connection(), AppConfig{}); !written) {
        return written;
    }
    log()->info("已写入默认配置到数据库");
    return {};
}

} // namespace config_manager

VoidResult ConfigManager::save(const AppConfig& config) const {
    // Declared outside the block so that the result outlives the guard; the lock is released
    // before the logging below.
    VoidResult saved;
    {
        auto guard = database_->lock();
        saved = config_manager::save_config(guard.connection(), config);
    }
    if (saved) {
        config_manager::log()->info("配置已保存到数据库");
    }
    return saved;
}
