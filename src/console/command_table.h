#pragma once

#include "console/host_routes.h"
#include "console/ipc_channel.h"
#include "server/ops_commands.h"

namespace webview {

// The main command handler: the branch whose name equals the command exactly
// (case-sensitive), or the failure "未知命令: {}".
std::optional<CommandResult> handle_command(const CommandTable& table, const CommandCall& call);

// The main command table with every branch built so far.
CommandTable default_command_table();

// The handles the protection page's server operations run over, taken from `context`.
ops_commands::OpsHandles server_ops_handles(const IpcContext& context);

using OpsHandlesSource = std::function<ops_commands::OpsHandles(const IpcContext&)>;

// The server operations of the protection page over the handles `handles_of` gives.
CommandHandler server_ops_handler(OpsHandlesSource handles_of = server_ops_handles);

// The host commands over `setup`.
CommandTable host_command_table(const HostSetup& setup);

// The routes of the program: the host commands (addresses go to `opener`; without one they
// are not opened), the operations handler and the main command table.
CommandRoutes default_routes(host_commands::UrlOpener opener = {});

} // namespace webview
