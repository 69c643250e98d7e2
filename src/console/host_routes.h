#pragma once

#include "automation/host_commands.h"
#include "console/ipc_channel.h"
#include "settings/http_client.h"

#include <chrono>
#include <functional>
#include <optional>

namespace webview {

// What the host commands need from outside the view: the system browser, how Chrome is
// started and reached (its chat sites and prompt waits too, which the regression workers
// take along), and how long a text-service request of a worker may take. The defaults are
// the program's; tests shorten them and point them at loopback pages.
struct HostSetup {
    host_commands::UrlOpener opener;
    host_commands::ChromeCommandSetup chrome;
    http_client::Limits text_service_limits;
};

// Adds the browser commands, the Chrome commands of the regression check and the article
// steps, which answer later from workers of their own.
void add_host_commands(CommandTable& table, const HostSetup& setup);

// Runs `thread_main` on a detached worker thread of its own; the worker answers the request
// itself when it ends. A thread that cannot start is answered at once with
// "启动后台任务失败: {}".
std::optional<CommandResult> start_worker(std::function<void()> thread_main);

// Waits until every worker started by start_worker has ended, or `limit` has passed; true
// when none is left. The program calls it while closing, after ending the remote commands,
// so that their workers close their channels before the process ends.
bool wait_for_workers(std::chrono::milliseconds limit);

} // namespace webview
