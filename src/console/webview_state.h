#pragma once

#include "settings/token_cell.h"
#include "storage/db_manager.h"
#include "settings/config_manager.h"
#include "server/guard_config.h"
#include "server/server_info.h"
#include "server/ssh_manager.h"

#include <memory>
#include <optional>

// The web console's part of the shared state, used on the UI thread only. Start-up creates
// it without a web view; the web view, its child windows and the Chrome bridge slot join it
// with the web console.
struct WebviewState {
    app::TokenCell token;
    bool token_present = false; // the same value as MainWindow::token_configured
    std::shared_ptr<db::DbManager> db;
    std::shared_ptr<ConfigManager> config_manager;
    // What the operations commands receive.
    std::shared_ptr<SshManager> ssh;
    std::shared_ptr<std::optional<ServerInfo>> server_info;
    std::shared_ptr<GuardConfig> guard_config_1; // the server rules
    std::shared_ptr<GuardConfig> guard_config_2; // the proxy rules
};
