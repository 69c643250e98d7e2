#pragma once

#include "server/ops_call.h"

// The handlers of the operations commands, one function per command, grouped by the file
// that holds them. The dispatcher (ops_commands.cpp) maps the command names onto them.
namespace ops_commands {

// Connection (ops_connection.cpp).
CommandResult ssh_status(const OpsCall& call);
CommandResult ssh_connect(const OpsCall& call);
CommandResult ssh_disconnect(const OpsCall& call);

// Saved SSH profiles (ops_profiles.cpp).
CommandResult ssh_load_profiles(const OpsCall& call);
CommandResult ssh_save_profiles(const OpsCall& call);

// Web-server engine (ops_engine_commands.cpp).
CommandResult server_detect(const OpsCall& call);
CommandResult install_engine(const OpsCall& call);
CommandResult install_status(const OpsCall& call);
CommandResult reinstall_engine(const OpsCall& call);
CommandResult proxy_detect(const OpsCall& call);
CommandResult check(const OpsCall& call);
CommandResult publish(const OpsCall& call);

// Firewall (ops_firewall_commands.cpp).
CommandResult firewall_detect(const OpsCall& call);
CommandResult firewall_enable(const OpsCall& call);
CommandResult firewall_install(const OpsCall& call);
CommandResult exec_cmd(const OpsCall& call);
CommandResult firewall_delete(const OpsCall& call);
CommandResult firewall_apply(const OpsCall& call);

// Host facts (ops_host_facts.cpp).
CommandResult public_ip(const OpsCall& call);
CommandResult listening_ports(const OpsCall& call);
// Where the program's SSH session comes from as the server sees it: {"ip", "ssh_port"}, empty
// and 0 when the server does not say.
CommandResult ssh_session_source(const OpsCall& call);
CommandResult ip_detail(const OpsCall& call);

// Server rules (ops_server_rules.cpp) and the page's firewall whitelist
// (ops_firewall_whitelist.cpp).
CommandResult sync_from_host(const OpsCall& call);
CommandResult locations(const OpsCall& call);
CommandResult bl_add(const OpsCall& call);
CommandResult bl_remove(const OpsCall& call);
CommandResult wl_add(const OpsCall& call);
CommandResult wl_remove(const OpsCall& call);
CommandResult wl_list(const OpsCall& call);
CommandResult wl_save(const OpsCall& call);
CommandResult rl_add(const OpsCall& call);
CommandResult rl_remove(const OpsCall& call);
// ops_bl_list and ops_rl_list: the whole server rule set.
CommandResult server_rules_text(const OpsCall& call);

// Proxy rules (ops_proxy_commands.cpp).
CommandResult proxy_wl_list(const OpsCall& call);
CommandResult proxy_wl_add(const OpsCall& call);
CommandResult proxy_wl_remove(const OpsCall& call);
CommandResult proxy_bl_list(const OpsCall& call);
CommandResult proxy_bl_add(const OpsCall& call);
CommandResult proxy_bl_remove(const OpsCall& call);
CommandResult proxy_rl_list(const OpsCall& call);
CommandResult proxy_rl_add(const OpsCall& call);
CommandResult proxy_rl_remove(const OpsCall& call);
CommandResult proxy_config_apply(const OpsCall& call);
CommandResult proxy_config_preview(const OpsCall& call);
CommandResult proxy_sync(const OpsCall& call);
CommandResult proxy_config_count(const OpsCall& call);

} // namespace ops_commands
