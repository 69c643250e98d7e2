#pragma once

#include "server/ops_call.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The host firewall of the user's server (ufw on the Debian family, firewalld on the RHEL
// family): detection, enabling without locking the user out, installation, and the typed rule
// operations of the protection page. Everything runs through a RemoteShell, so the logic is
// the same over SSH and in tests.
namespace ops_commands {

enum class FirewallType { Ufw, Firewalld };

// ops_firewall_detect's reply: {"installed", "type", "enabled", "raw"}. Not installed only when
// the probe ran and found none; a probe that could not run (SSH error, time-out, output too
// large) is the error.
Result<nlohmann::json> detect_firewall(const RemoteShell& shell);

// What switching a firewall on needs besides the shell.
struct FirewallHost {
    RemoteShell shell;
    // The port the program logs in on, for when the server does not say which one it serves.
    std::uint16_t configured_ssh_port = 22;
    // Logs in afresh once the firewall is on; a failure switches the firewall off again.
    std::function<VoidResult()> login_check;
};

struct EnableOutcome {
    bool success = false;
    std::string output; // names the ports opened, then what the commands printed
    std::string error;  // why it failed; empty on success
    // The switch-off after a failed login check failed too: the firewall is still on.
    bool still_enabled = false;
    std::string manual_command; // what to run on the server's console to switch it off
    std::string disable_output; // what the server answered the switch-off
};

// Refuses when a rule the firewall already holds would cut off the address and port the
// session comes from. Otherwise opens the SSH port the session came in on and every port the
// web server listens on (80 and 443 when it listens on none) before the firewall goes on, then
// proves that a new login still gets through, and switches the firewall off again when it
// does not; when that switch-off fails too, the outcome says the firewall is still on.
EnableOutcome enable_firewall(const FirewallHost& host, FirewallType type);

// ops_firewall_install's reply: installs the package and enables it as above.
nlohmann::json install_firewall(const FirewallHost& host, FirewallType type);

// ops_exec_cmd: one typed operation {op, type, args}. Rule operations build their command
// from checked values; a deny that covers the address and port the session comes from is
// refused. The log queries read the firewall's log, or for "proxy_block_log" the web server's
// access log of `server`. Anything else runs nothing.
CommandResult firewall_operation(const RemoteShell& shell, const nlohmann::json& request,
                                 const std::optional<ServerInfo>& server);

} // namespace ops_commands
