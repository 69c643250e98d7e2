/*
 * Routes an operations command from its name to the handler that carries it out. One constant
 * table pairs names with handlers, and dispatch, the server question and the name listing all read
 * it, so a new entry reaches all three at once. Whether a command stays local is kept in a second
 * list inside works_on_server, which has to be kept in step by hand.
 */
#include "server/ops_commands.h"

#include "server/ops_handlers.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

namespace ops_commands {
namespace {

// The name views a string literal, so it stays valid for the whole run. Two names may share one
// handler, as ops_bl_list and ops_rl_list do; the handler still receives the name it was called
// by.
struct Command {
    std::string_view name;
    OpsHandler handler;
};

// Compared in this order, exactly and case-sensitively; the first equal name runs.
constexpr std::array commands{
    Command{"ops_ssh_status", ssh_status},
    Command{"ops_ssh_connect", ssh_connect},
    Command{"ops_ssh_disconnect", ssh_disconnect},
    Command{"ops_server_detect", server_detect},
    Command{"ops_install_engine", install_engine},
    Command{"ops_install_status", install_status},
    Command{"ops_reinstall_engine", reinstall_engine},
    Command{"ops_proxy_detect", proxy_detect},
    Command{"ops_firewall_detect", firewall_detect},
    Command{"ops_firewall_enable", firewall_enable},
    Command{"ops_firewall_install", firewall_install},
    Command{"ops_exec_cmd", exec_cmd},
    Command{"ops_firewall_delete", firewall_delete},
    Command{"ops_firewall_apply", firewall_apply},
    Command{"ops_public_ip", public_ip},
    Command{"ops_listening_ports", listening_ports},
    Command{"ops_ssh_source", ssh_session_source},
    Command{"ops_sync_from_host", sync_from_host},
    Command{"ops_locations", locations},
    Command{"ops_bl_add", bl_add},
    Command{"ops_bl_remove", bl_remove},
    Command{"ops_bl_list", server_rules_text},
    Command{"ops_wl_add", wl_add},
    Command{"ops_wl_remove", wl_remove},
    Command{"ops_wl_list", wl_list},
    Command{"ops_wl_save", wl_save},
    Command{"ops_ip_detail", ip_detail},
    Command{"ops_rl_add", rl_add},
    Command{"ops_rl_remove", rl_remove},
    Command{"ops_rl_list", server_rules_text},
    Command{"ops_ssh_load_profiles", ssh_load_profiles},
    Command{"ops_ssh_save_profiles", ssh_save_profiles},
    Command{"ops_check", check},
    Command{"ops_publish", publish},
    Command{"ops_proxy_wl_list", proxy_wl_list},
    Command{"ops_proxy_wl_add", proxy_wl_add},
    Command{"ops_proxy_wl_remove", proxy_wl_remove},
    Command{"ops_proxy_bl_list", proxy_bl_list},
    Command{"ops_proxy_bl_add", proxy_bl_add},
    Command{"ops_proxy_bl_remove", proxy_bl_remove},
    Command{"ops_proxy_rl_list", proxy_rl_list},
    Command{"ops_proxy_rl_add", proxy_rl_add},
    Command{"ops_proxy_rl_remove", proxy_rl_remove},
    Command{"ops_proxy_config_apply", proxy_config_apply},
    Command{"ops_proxy_config_preview", proxy_config_preview},
    Command{"ops_proxy_sync", proxy_sync},
    Command{"ops_proxy_config_count", proxy_config_count},
};

} // namespace

// The OpsCall lives only for the duration of the handler and merely refers to the arguments and
// handles, so a handler that leaves work running afterwards must copy what it needs. An unknown
// name comes back as an ordinary failure quoting it.
CommandResult handle_ops_command(std::string_view name, const nlohmann::json& args,
                                 const OpsHandles& handles) {
    for (const Command& command : commands) {
        if (command.name == name) {
            return command.handler(OpsCall{name, args, handles});
        }
    }
    return failed(fmt::format("未知运维命令: {}", name));
}

// Any known command missing from the local list counts as working on the server:
// ops_ssh_disconnect gives true, ops_bl_list gives false. A new command that is left out of the
// list is therefore treated as a server command.
bool works_on_server(std::string_view name) {
    // Each reads memory or the database only and changes no cell of the handles.
    static constexpr std::array local_commands{
        std::string_view("ops_ssh_status"),
        std::string_view("ops_bl_list"),
        std::string_view("ops_rl_list"),
        std::string_view("ops_wl_list"),
        std::string_view("ops_ssh_load_profiles"),
        std::string_view("ops_ssh_save_profiles"),
        std::string_view("ops_proxy_wl_list"),
        std::string_view("ops_proxy_bl_list"),
        std::string_view("ops_proxy_rl_list"),
        std::string_view("ops_proxy_config_preview"),
        std::string_view("ops_proxy_config_count"),
    };
    // Without this test a name in neither list, such as a misspelt one, would pass for a server
    // command; it gives false instead.
    const bool known = std::ranges::any_of(
        commands, [name](const Command& command) { return command.name == name; });
    return known && std::ranges::find(local_commands, name) == local_commands.end();
}

// Names come in table order, and the views stay valid after the vector is gone because they point
// at the table's literals.
std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    for (const Command& command : commands) {
        names.push_back(command.name);
    }
    return names;
}

} // namespace ops_commands
