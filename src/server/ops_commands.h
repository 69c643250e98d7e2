#pragma once

#include "core/command_result.h"
#include "server/guard_config.h"
#include "server/server_info.h"
#include "server/ssh_manager.h"
#include "storage/db_manager.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ops_commands {

// Where the public-address lookup asks and how long it waits for each service.
struct PublicIpLookup {
    // Tried in this order; each answers a plain GET with the caller's address as text.
    std::vector<std::string> services = {
        "https://api.ipify.org",
        "https://ipv4.icanhazip.com",
        "https://ifconfig.me/ip",
    };
    std::chrono::milliseconds limit{5000}; // for one whole request
};

// Where the web-server engine comes from, and where its background installation works.
struct EngineInstallSettings {
    // The OpenResty project's package host (https) and the fingerprint of the key that signs
    // its packages: the install script trusts the downloaded key only when they agree.
    std::string package_host = "https://openresty.org";
    std::string key_fingerprint = "E52218E7087897DC6DEA6D6D97DB7443D5EDEB74";
    // The folder on the server for the script, its log and pid, made with mode 0700 and owned
    // by the login user; empty for "$HOME/.corvane_install".
    std::string folder;
};

// The shared state the protection page's commands work on, as the application state holds
// it. The rule sets and the server-info cell are touched on the UI thread only: a command on
// a worker is given copies of them, which the UI thread takes back when it ends.
struct OpsHandles {
    std::shared_ptr<SshManager> ssh;
    std::shared_ptr<GuardConfig> server_rules;              // guard_config_1
    std::shared_ptr<std::optional<ServerInfo>> server_info; // filled by ops_ssh_connect
    std::shared_ptr<GuardConfig> proxy_rules;               // guard_config_2
    std::shared_ptr<db::DbManager> db;
    PublicIpLookup public_ip;
    EngineInstallSettings engine_install;
    // Logs in afresh to prove that the server still admits the user after a firewall change;
    // when empty, a session is opened through `ssh`.
    std::function<VoidResult()> login_check;
};

// Runs one "ops_" command of the protection page on the calling thread and returns when it
// is done; the web console calls the server commands on a worker (works_on_server). An
// unknown name answers "未知运维命令: {name}".
CommandResult handle_ops_command(std::string_view name, const nlohmann::json& args,
                                 const OpsHandles& handles);

// Whether the command works on the server, the network or anything else outside the program,
// or changes the rule sets or the server-info cell: such commands must not overlap on the one
// SSH connection and run one after the other, away from the UI thread. The others (reading
// the connection state, the rule sets and the stored lists, saving the profile list) and
// unknown names answer at once.
bool works_on_server(std::string_view name);

// The command names, in the order the dispatcher compares them.
std::vector<std::string_view> command_names();

// One listening port of the web server, as the page's port picker shows it.
struct ListeningPort {
    std::string label;
    std::uint16_t value = 0;

    friend bool operator==(const ListeningPort&, const ListeningPort&) = default;
};

// Lists the web server's listening sockets, for parse_listening_ports.
inline constexpr std::string_view listening_ports_command =
    "netstat -tnlp 2>/dev/null | grep nginx || ss -tlnp 2>/dev/null | grep nginx || echo ''";

// Reads a netstat or ss listing of listening sockets: one port per line whose fourth field
// (the local address) ends in a port number; other lines give nothing. Line order is kept
// and equal ports are not merged.
std::vector<ListeningPort> parse_listening_ports(std::string_view listing);

} // namespace ops_commands
