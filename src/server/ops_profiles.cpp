/*
 * Keeps the SSH profile list as one JSON text in the configuration table and serves it to the page
 * and to code that connects. Loading repairs the list first, filling in ids and sealing plain
 * passwords, and writes it back only if something changed. Saving replaces the whole list, using
 * the old one to fill in passwords the page did not send. Both hold the database lock from read to
 * write, so an update under the same lock cannot slip in between. Passwords leave in plain form
 * only through stored_profile.
 */
#include "server/ops_profiles.h"

#include "platform/secret_store.h"
#include "server/ops_handlers.h"
#include "server/whole_number.h"
#include "storage/repositories.h"

#include <random>
#include <set>

#include <fmt/format.h>

namespace ops_profiles {
namespace {

using nlohmann::json;

// Each of the four draws is padded to eight hex digits, so an id always has 32 characters: a draw
// of 255 becomes "000000ff".
std::string new_id() {
    std::random_device random;
    std::string id;
    for (int i = 0; i < 4; ++i) {
        id += fmt::format("{:08x}", random());
    }
    return id;
}

std::string text_of(const json& object, std::string_view key) {
    return ops_commands::text_arg(object, key).value_or("");
}

// The stored list; a row that is not a JSON array is an empty list.
json parse_list(const std::string& text) {
    // With exceptions turned off, malformed text yields a discarded value, which is not an array
    // and so takes the same path as any other wrong type.
    json list = json::parse(text, nullptr, false);
    return list.is_array() ? list : json::array();
}

// Can be applied repeatedly: empty and already sealed text come back unchanged, so a stored
// password is not sealed twice.
Result<std::string> sealed(const std::string& password) {
    if (password.empty() || secret_store::is_sealed(password)) {
        return password;
    }
    return secret_store::seal(password);
}

// Gives every stored profile an id and seals a plain password left by an older version.
// Returns whether anything changed.
Result<bool> complete_stored(json& list) {
    bool changed = false;
    std::set<std::string> seen;
    for (json& element : list) {
        // Elements that are not objects stay in the list untouched; page_form leaves them out of
        // the reply.
        if (!element.is_object()) {
            continue;
        }
        std::string id = text_of(element, "id");
        // The first holder of an id keeps it and later ones get a new one: ids "a", "a", "" end as
        // "a" and two fresh ids. Lookups by id would otherwise stop at the first of the two.
        if (id.empty() || seen.contains(id)) {
            id = new_id();
            element["id"] = id;
            changed = true;
        }
        seen.insert(id);
        const std::string password = text_of(element, "password");
        auto stored = sealed(password);
        // The list may be half changed at this point, so the caller must drop it and not write it.
        if (!stored) {
            return fail(stored.error());
        }
        // sealed returns its input when there is nothing to do, so a difference means that a plain
        // password was just sealed.
        if (*stored != password) {
            element["password"] = *stored;
            changed = true;
        }
    }
    return changed;
}

// What the page sees of the stored list: the profiles without their passwords.
json page_form(const json& list) {
    json profiles = json::array();
    for (const json& element : list) {
        if (!element.is_object()) {
            continue;
        }
        json profile = element;
        profile.erase("password");
        // Read from the stored element, because the copy has already lost its password. It says
        // that a password is stored, not that it can be unsealed.
        profile["has_password"] = !text_of(element, "password").empty();
        profiles.push_back(std::move(profile));
    }
    return profiles;
}

// Keeps a failed read apart from a missing row: the first is an error, the second an empty list.
// If both read as empty, a save after a failed read would lose the stored passwords. The
// connection must come from a lock the caller holds.
Result<json> read_list(db::Connection& connection) {
    auto row = db::repositories::get_config(connection, std::string(config_key));
    if (!row) {
        return fail(row.error());
    }
    if (!*row) {
        ops_commands::ops_log()->info("[SSH] DB中无配置");
        return json::array();
    }
    ops_commands::ops_log()->info("[SSH] 从DB加载到配置, 长度={}", (*row)->size());
    return parse_list(**row);
}

VoidResult write_list(db::Connection& connection, const json& list) {
    // Invalid UTF-8 is replaced by U+FFFD here; the default handler would throw from dump.
    const std::string text = list.dump(-1, ' ', false, json::error_handler_t::replace);
    ops_commands::ops_log()->info("[SSH] 正在保存配置到数据库, 长度={}", text.size());
    if (auto written = db::repositories::set_config(connection, std::string(config_key), text);
        !written) {
        ops_commands::ops_log()->error("[SSH] 数据库写入失败: {}", written.error().to_string());
        return fail(written.error());
    }
    ops_commands::ops_log()->info("[SSH] 配置已保存到数据库");
    return {};
}

// One profile as the page sent it, made ready for storing: a unique id, the page's
// password sealed, or the stored one kept when the page sent none.
Result<json> stored_form(const json& sent, const json& stored_list, std::set<std::string>& ids) {
    json profile = sent;
    profile.erase("has_password");
    std::string id = text_of(sent, "id");
    // An id counts as known only on its first use in this save. A second profile sent with the
    // same id gets a new one and inherits no password.
    const bool known = !id.empty() && !ids.contains(id);
    if (!known) {
        id = new_id();
    }
    ids.insert(id);
    profile["id"] = id;

    std::string password = text_of(sent, "password");
    if (!password.empty()) {
        // Seals without asking is_sealed first, since text from the page is taken as typed: a
        // password that merely looks sealed must come back from unseal exactly as entered.
        auto sealed_password = secret_store::seal(password);
        if (!sealed_password) {
            return fail(sealed_password.error());
        }
        profile["password"] = *sealed_password;
        return profile;
    }
    // Set even when nothing is found below, so each saved profile has a "password" field; an id
    // not in the stored list ends up with an empty one.
    profile["password"] = "";
    if (known) {
        for (const json& element : stored_list) {
            if (element.is_object() && text_of(element, "id") == id) {
                // The kept password also goes through sealed, so one still stored in plain form is
                // sealed by this save.
                auto kept = sealed(text_of(element, "password"));
                if (!kept) {
                    return fail(kept.error());
                }
                profile["password"] = *kept;
                break;
            }
        }
    }
    return profile;
}

} // namespace

std::expected<json, std::string> stored_profile(db::DbManager& db, const std::string& id) {
    json profile;
    {
        // The lock covers only the read and the search. The profile is copied out, so unsealing
        // runs after the lock is released.
        auto guard = db.lock();
        auto list = read_list(guard.connection());
        if (!list) {
            return std::unexpected(list.error().to_string());
        }
        for (const json& element : *list) {
            // An empty id matches nothing; without that test it would pick the first stored
            // profile lacking an id.
            if (element.is_object() && !id.empty() && text_of(element, "id") == id) {
                profile = element;
                break;
            }
        }
    }
    if (profile.is_null()) {
        return std::unexpected(std::string("未找到 SSH 配置"));
    }
    const std::string password = text_of(profile, "password");
    // A password still stored in plain form is returned as it is; this path neither seals it nor
    // writes the list.
    if (secret_store::is_sealed(password)) {
        auto plain = secret_store::unseal(password);
        if (!plain) {
            return std::unexpected(std::string(unreadable_password_text));
        }
        profile["password"] = *plain;
    }
    return profile;
}

} // namespace ops_profiles

namespace ops_commands {

using ops_profiles::page_form;
using ops_profiles::read_list;

CommandResult ssh_load_profiles(const OpsCall& call) {
    auto guard = call.handles.db->lock();
    auto list = read_list(guard.connection());
    if (!list) {
        ops_log()->error("[SSH] 加载失败: {}", list.error().to_string());
        return failed(list.error());
    }
    auto changed = ops_profiles::complete_stored(*list);
    if (!changed) {
        return failed(changed.error());
    }
    // The write must succeed before the reply: an id the page received but the database did not
    // would find no profile later.
    if (*changed) {
        if (auto written = ops_profiles::write_list(guard.connection(), *list); !written) {
            return failed(written.error());
        }
    }
    return CommandResult::from_json(nlohmann::json{{"profiles", page_form(*list)}});
}

CommandResult ssh_save_profiles(const OpsCall& call) {
    if (!call.args.is_array()) {
        return failed(std::string("保存 SSH 配置失败: 配置列表必须是数组"));
    }
    // All elements are checked before the lock is taken and anything is sealed, so one bad entry
    // refuses the whole save. A missing port is accepted.
    for (const nlohmann::json& element : call.args) {
        if (!element.is_object()) {
            return failed(std::string("保存 SSH 配置失败: 每个配置必须是对象"));
        }
        const auto port = element.find("port");
        if (port != element.end() && !whole_number::read(*port, 65535)) {
            return failed("保存 SSH 配置失败: " + whole_number::refusal("端口", 65535, *port));
        }
    }
    auto guard = call.handles.db->lock();
    auto stored = read_list(guard.connection());
    if (!stored) {
        ops_log()->error("[SSH] 加载失败: {}", stored.error().to_string());
        return failed(stored.error());
    }
    // Built from the sent profiles alone: a stored profile the page leaves out is deleted, and an
    // empty array clears the list.
    nlohmann::json list = nlohmann::json::array();
    std::set<std::string> ids;
    for (const nlohmann::json& element : call.args) {
        auto profile = ops_profiles::stored_form(element, *stored, ids);
        if (!profile) {
            // Returning here leaves the stored list as it was, because the only write comes after
            // the loop.
            return failed(profile.error());
        }
        list.push_back(std::move(*profile));
    }
    if (auto written = ops_profiles::write_list(guard.connection(), list); !written) {
        return failed(written.error());
    }
    // The saved list goes back with its new ids. The page needs them, as a profile sent without
    // its id next time would lose its stored password.
    return CommandResult::from_json(
        nlohmann::json{{"success", true}, {"profiles", page_form(list)}});
}

} // namespace ops_commands
