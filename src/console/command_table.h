#pragma once

#include "console/ipc_channel.h"

namespace webview {

// The main command handler: the branch whose name equals the command exactly
// (case-sensitive), or the failure "未知命令: {}".
std::optional<CommandResult> handle_command(const CommandTable& table, const CommandCall& call);

// The main command table with every branch built so far.
CommandTable default_command_table();

// The server operations of the protection page over the handler's handles.
CommandHandler server_ops_handler();

// The routes of the program: host commands as they are wired, the operations handler and
// the main command table.
CommandRoutes default_routes();

} // namespace webview
