#include "core/strict_json.h"
#include "core/text_checks.h"
#include "server/ops_handlers.h"
#include "storage/repositories.h"

#include <fmt/format.h>

// The protection page keeps its firewall whitelist on this machine: ops_wl_save stores the
// page's list (checked) under app_config "firewall_whitelist" and ops_wl_list gives it back.
// A comma-separated text instead of the list replaces the server rules' whitelist.
namespace ops_commands {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view config_key = "firewall_whitelist";
constexpr size_t max_entries = 1000;
constexpr size_t max_text_characters = 200;

// Why a text may not be stored, or nothing when it may.
std::optional<std::string> text_fault(const std::string& text) {
    if (!text_checks::is_valid_utf8(text)) {
        return "不是有效的 UTF-8 文本";
    }
    size_t characters = 0;
    for (size_t at = 0; at < text.size(); at += text_checks::utf8_sequence_length(text, at)) {
        const auto byte = static_cast<unsigned char>(text[at]);
        const bool c1 = byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
        if (byte < 0x20 || byte == 0x7F || c1) {
            return "包含控制字符";
        }
        ++characters;
    }
    if (characters > max_text_characters) {
        return fmt::format("超过 {} 个字符", max_text_characters);
    }
    return std::nullopt;
}

// One entry in its stored form {from, to, note[, protected]}, or why it is refused.
std::expected<ordered_json, std::string> checked_entry(const json& entry) {
    if (!entry.is_object()) {
        return std::unexpected("不是对象");
    }
    ordered_json stored = ordered_json::object();
    for (const char* key : {"from", "to", "note"}) {
        const auto value = text_arg(entry, key);
        if (!value) {
            return std::unexpected(fmt::format("缺少文本字段 {}", key));
        }
        if (auto fault = text_fault(*value)) {
            return std::unexpected(fmt::format("{} {}", key, *fault));
        }
        stored[key] = *value;
    }
    if (const auto found = entry.find("protected"); found != entry.end()) {
        if (!found->is_boolean()) {
            return std::unexpected("protected 必须是布尔值");
        }
        stored["protected"] = found->get<bool>();
    }
    return stored;
}

std::expected<ordered_json, std::string> checked_list(const json& list) {
    if (list.size() > max_entries) {
        return std::unexpected(fmt::format("白名单超过 {} 条", max_entries));
    }
    ordered_json stored = ordered_json::array();
    for (size_t index = 0; index < list.size(); ++index) {
        auto entry = checked_entry(list[index]);
        if (!entry) {
            return std::unexpected(fmt::format("第 {} 条规则无效: {}", index + 1, entry.error()));
        }
        stored.push_back(std::move(*entry));
    }
    return stored;
}

// The server rules' whitelist from comma-separated addresses, each for every location.
std::vector<IpRule> rules_from_text(std::string_view text) {
    std::vector<IpRule> rules;
    while (true) {
        const size_t comma = text.find(',');
        const std::string piece = text_checks::trimmed(text.substr(0, comma));
        if (!piece.empty()) {
            rules.push_back(IpRule{piece, "", "*"});
        }
        if (comma == std::string_view::npos) {
            return rules;
        }
        text.remove_prefix(comma + 1);
    }
}

} // namespace

CommandResult wl_save(const OpsCall& call) {
    const json& whitelist = call.args.is_object() && call.args.contains("whitelist")
                                ? call.args.at("whitelist")
                                : json();
    if (whitelist.is_string()) {
        call.handles.server_rules->whitelist = rules_from_text(whitelist.get<std::string>());
    } else if (whitelist.is_array()) {
        auto stored = checked_list(whitelist);
        if (!stored) {
            return failed(fmt::format("保存白名单失败: {}", stored.error()));
        }
        auto guard = call.handles.db->lock();
        if (auto written = db::repositories::set_config(guard.connection(), std::string(config_key),
                                                        strict_json::write(*stored));
            !written) {
            return failed(written.error());
        }
    }
    return CommandResult::success(R"({"success":true})");
}

CommandResult wl_list(const OpsCall& call) {
    std::optional<std::string> row;
    {
        auto guard = call.handles.db->lock();
        auto stored = db::repositories::get_config(guard.connection(), std::string(config_key));
        if (!stored) {
            return failed(stored.error());
        }
        row = std::move(*stored);
    }
    // A row this command did not write (edited by hand, say) gives no list rather than
    // unchecked entries.
    const json list = row ? json::parse(*row, nullptr, false) : json::array();
    auto checked = checked_list(list.is_array() ? list : json::array());
    return CommandResult::from_json(checked ? *checked : ordered_json::array());
}

} // namespace ops_commands
