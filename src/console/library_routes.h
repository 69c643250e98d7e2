#pragma once

#include "console/ipc_channel.h"

namespace webview {

// Adds the branches of the analysis-record, keyword, AI-client, data-source and content
// commands to the main command table.
void add_library_commands(CommandTable& table);

} // namespace webview
