#pragma once

#include "console/ipc_channel.h"

namespace webview {

// Adds the branches of the analysis-record, keyword, AI-client, data-source, content and
// regression-record commands to the main command table.
void add_library_commands(CommandTable& table);

// Adds the branches of the optimisation-task, task data-source and develop-record commands.
void add_task_commands(CommandTable& table);

} // namespace webview
