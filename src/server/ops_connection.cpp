#include "server/ops_handlers.h"
#include "server/ops_profiles.h"
#include "server/whole_number.h"

#include <limits>

namespace ops_commands {
namespace {

using nlohmann::json;

// A port given as a JSON number or as decimal text; 22 when missing (or, as older profiles may
// hold it, empty); anything else but a port number is refused, naming the field.
std::expected<std::uint16_t, std::string> port_of(const json& source) {
    constexpr std::uint16_t default_port = 22;
    const auto found = source.is_object() ? source.find("port") : source.end();
    if (found == source.end() || found->is_null() ||
        (found->is_string() && found->get_ref<const std::string&>().empty())) {
        return default_port;
    }
    constexpr std::uint16_t max_port = std::numeric_limits<std::uint16_t>::max();
    if (const auto port = whole_number::read(*found, max_port)) {
        return static_cast<std::uint16_t>(*port);
    }
    return std::unexpected(whole_number::refusal("端口", max_port, *found));
}

// The settings of a connect from the page's arguments or from a stored profile: host, port,
// user ("root" when missing) and password; a non-empty key path logs in with that key.
std::expected<SshConfig, std::string> config_from(const json& source) {
    SshConfig config;
    const auto port = port_of(source);
    if (!port) {
        return std::unexpected(port.error());
    }
    config.host = text_arg(source, "host").value_or("");
    config.port = *port;
    config.username = text_arg(source, "user").value_or("root");
    config.password = text_arg(source, "password").value_or("");
    std::string key_path = text_arg(source, "keyPath").value_or("");
    if (key_path.empty()) {
        key_path = text_arg(source, "key_path").value_or("");
    }
    if (!key_path.empty()) {
        config.auth = SshAuthType::KeyFile;
        config.key_path = std::move(key_path);
        config.password.clear();
    }
    return config;
}

} // namespace

CommandResult ssh_status(const OpsCall& call) {
    const GuardConfig& rules = *call.handles.server_rules;
    const auto& server = *call.handles.server_info;
    const bool connected = call.handles.ssh->is_connected();
    json reply{
        {"connected", connected},
        {"server_type", server ? server->os_type : ""},
        {"locations", rules.locations},
        {"blacklist", plain_value(IpRule::to_json_values(rules.blacklist))},
        {"whitelist", plain_value(IpRule::to_json_values(rules.whitelist))},
        {"rate_rules", plain_value(RateRule::to_json_values(rules.rate_rules))},
        {"proxy_locations", call.handles.proxy_rules->locations},
    };
    // Which server is connected, whichever window connected it: the page shows a profile as
    // connected only when it names this server.
    if (const auto config = call.handles.ssh->get_config(); connected && config) {
        reply["host"] = config->host;
        reply["port"] = config->port;
        reply["user"] = config->username;
    }
    return CommandResult::from_json(reply);
}

CommandResult ssh_connect(const OpsCall& call) {
    std::expected<SshConfig, std::string> config;
    if (auto profile_id = text_arg(call.args, "profile_id")) {
        // A stored profile connects with its own address and credentials only, so that a
        // page cannot send a saved password to a server of its choosing.
        auto profile = ops_profiles::stored_profile(*call.handles.db, *profile_id);
        if (!profile) {
            return failed(profile.error());
        }
        config = config_from(*profile);
    } else {
        config = config_from(call.args);
    }
    if (!config) {
        return failed(config.error());
    }
    SshManager& manager = *call.handles.ssh;
    if (auto stored = manager.set_config(std::move(*config)); !stored) {
        return failed(stored.error());
    }
    auto info = manager.connect();
    if (!info) {
        // The settings now name the new server: an earlier connection must not let later
        // commands work on it with the old server's paths.
        manager.disconnect();
        return failed(info.error());
    }
    *call.handles.server_info = *info;
    return CommandResult::from_json(json{
        {"success", true},
        {"ok", true},
        {"server_type", info->os_type},
        {"engine", info->engine},
        {"config_path", info->config_path},
    });
}

CommandResult ssh_disconnect(const OpsCall& call) {
    call.handles.ssh->disconnect();
    return CommandResult::success(R"({"ok":true})");
}

} // namespace ops_commands
