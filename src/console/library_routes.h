#pragma once

#include "console/ipc_channel.h"
#include "console/serial_worker.h"

#include <memory>

namespace webview {

// The branches below that use the database run on `worker`, one after the other in
// the order the pages sent them, and answer from there: the UI thread never waits for the
// database, and a command that reads sees what an earlier one wrote.

// Adds the branches of the analysis-record, keyword, AI-client, data-source, content and
// regression-record commands to the main command table.
void add_library_commands(CommandTable& table, const std::shared_ptr<SerialWorker>& worker);

// Adds the branches of the optimisation-task, task data-source and develop-record commands.
void add_task_commands(CommandTable& table, const std::shared_ptr<SerialWorker>& worker);

} // namespace webview
