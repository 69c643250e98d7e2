#pragma once

#include "app/main_window.h"
#include "console/webview_state.h"
#include "core/error.h"
#include "core/locked_cell.h"
#include "server/guard_config.h"
#include "server/server_info.h"
#include "server/ssh_manager.h"
#include "settings/version_checker.h"
#include "storage/db_manager.h"
#include "sync/diff_entry.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace app {

// Finds the base directory (the executable's folder in the program; a folder of their own
// in tests).
using BaseDirLocator = std::function<Result<std::filesystem::path>()>;

// The application state, built once on the UI thread before the window is shown and owned
// by main until the event loop has returned. Fields are released in declaration order.
// Only db, ssh, sync_diff, sync_selected, connected_profile_index and collapsed_folders are
// shared with worker threads; every other cell is used on the UI thread only.
class AppState {
public:
    // Prepares the folders and the database, writes the default configuration the first
    // time, loads the token and the configuration into the window, creates the shared state
    // and installs the window's callback handlers.
    static Result<std::unique_ptr<AppState>> create(std::shared_ptr<MainWindow> main_window,
                                                    const BaseDirLocator& locate_base_dir);
    ~AppState();

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    std::shared_ptr<MainWindow> window;
    std::shared_ptr<db::DbManager> db;
    std::shared_ptr<const std::filesystem::path> token_path;
    VersionChecker version_checker;
    std::shared_ptr<WebviewState> webview;
    std::filesystem::path base_dir;
    std::shared_ptr<SshManager> ssh;
    std::shared_ptr<std::optional<ServerInfo>> server_info;
    std::shared_ptr<GuardConfig> guard_config_1; // the server rules
    std::shared_ptr<GuardConfig> guard_config_2; // the proxy rules
    std::shared_ptr<LockedCell<std::vector<DiffEntry>>> sync_diff;
    std::shared_ptr<LockedCell<std::vector<bool>>> sync_selected; // one per sync_diff entry
    std::shared_ptr<std::vector<nlohmann::json>> ssh_profiles;    // as stored, passwords sealed
    std::shared_ptr<int32_t> selected_profile_index;
    std::shared_ptr<LockedCell<int32_t>> connected_profile_index;
    std::shared_ptr<LockedCell<std::set<std::string>>> collapsed_folders;

private:
    AppState() = default;
};

} // namespace app
