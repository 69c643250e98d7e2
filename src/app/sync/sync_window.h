#pragma once

#include "app/main_window_weak.h"
#include "app/sync/sync_actions.h"
#include "console/webview_state.h"
#include "server/server_info.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

class SshManager;

namespace app {

class MainWindow;

// What the compare-and-upload window's frame shares beyond its actions: the server-info cell
// of the protection commands and the web console (for "⚙").
struct SyncWindowServices {
    SyncServices sync;
    std::shared_ptr<std::optional<ServerInfo>> server_info;
    std::shared_ptr<WebviewState> webview;
};

// "对比并上传": loads the saved profiles and the stored folders and shows the window. While a
// compare or upload runs (deploy_busy) its flags, progress and status are kept.
void on_open_sync_window(MainWindowWeak window, const SyncServices& services);
// "关闭".
void on_close_sync_window(MainWindowWeak window);
// "上一条" (-1) and "下一条" (+1): the next profile round the list, with its fields.
void on_select_ssh_profile(MainWindowWeak window, const SyncServices& services, int step);
// "连接": hands the shown fields to the SSH manager and connects on a worker.
void on_ssh_connect(MainWindowWeak window, const SyncServices& services);
// "断开".
void on_ssh_disconnect(MainWindowWeak window, const SyncServices& services);
// "⚙": hides the window and opens the protection page, where profiles are edited.
void on_open_ssh_settings(MainWindowWeak window, WebviewState& webview);
// Connect and disconnect for the main window's own status line, the connect on a worker.
void on_protection_ssh_connect(MainWindowWeak window, const SyncWindowServices& services);
void on_protection_ssh_disconnect(MainWindowWeak window, const SyncWindowServices& services);

// Connects with the manager's settings; a failure also disconnects the manager and forgets
// the connected profile, since the settings no longer lead to it.
void ssh_connect_worker(std::shared_ptr<SshManager> ssh, MainWindowWeak window,
                        std::shared_ptr<LockedCell<std::int32_t>> connected_profile_index,
                        std::int32_t position);

// The closures that report a connect on the UI thread.
void show_ssh_session_ready(MainWindow& window, LockedCell<std::int32_t>& connected_profile_index,
                            std::int32_t position, const QString& description);
void show_ssh_connect_failed(MainWindow& window, const QString& status);
void show_status(MainWindow& window, const QString& status);
void show_ssh_connected(MainWindow& window, const QString& description);
void show_ssh_disconnected(MainWindow& window);

// Shows the manager's connection in every mark of the window (compare window, one-click
// deploy panel), after a connect or disconnect made anywhere.
void refresh_connection_mark(MainWindow& window, const SyncServices& services);

// Installs the eight handlers above on the window's callbacks, and has the manager's
// connects and disconnects reach every connection mark, the protection page's included.
void install_sync_window_handlers(MainWindow& window, const SyncWindowServices& services);

} // namespace app
